/*
 * Builds an AX.25 UI frame from a line of the form SOURCE>DEST,PATH:info. parse() splits the text,
 * read_call() checks each station and put() packs it into 7 bytes; info_bytes() then restores
 * escaped bytes. The first fault found ends the parse with a message.
 */
#include "afsk_modem/tnc2_parse.hpp"

#include <cctype>
#include <charconv>

#include <fmt/format.h>

namespace afsk_modem::tnc2 {
namespace {

struct Call {
  std::string name;
  unsigned ssid = 0;
  bool repeated = false;
};

std::expected<Call, std::string> read_call(std::string_view text) {
  Call call;
  if (text.ends_with('*')) {
    call.repeated = true;
    text.remove_suffix(1);
  }
  // Without a '-' find() gives npos and the name is the whole text.
  std::string_view name = text.substr(0, text.find('-'));
  if (name.empty() || name.size() > 6) return std::unexpected(fmt::format("\"{}\" is not a call sign", text));
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return std::unexpected(fmt::format("\"{}\" is not a call sign", text));
    call.name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  if (name.size() < text.size()) {
    std::string_view digits = text.substr(name.size() + 1);
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), call.ssid);
    // "N0CALL-" fails for want of digits, "N0CALL-1x" because the number ends early, and
    // "N0CALL-16" by its range.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || call.ssid > 15)
      return std::unexpected(fmt::format("\"{}\" has no SSID from 0 to 15", text));
  }
  return call;
}

void put(std::vector<std::uint8_t>& out, const Call& call, std::uint8_t high, bool last) {
  std::string name = call.name;
  name.resize(6, ' ');
  for (char c : name) out.push_back(static_cast<std::uint8_t>(c << 1));
  // The low bit marks the final address: SSID 7 in the last field with `high` 0 gives 0x60 | 0x0E
  // | 1 = 0x6F.
  out.push_back(static_cast<std::uint8_t>(high | 0x60 | (call.ssid << 1) | (last ? 1 : 0)));
}

std::string info_bytes(std::string_view info) {
  std::string out;
  for (std::size_t i = 0; i < info.size(); ++i) {
    unsigned value = 0;
    // Only the exact six characters of an escape become a byte, so "<0x0d>" gives 0x0D. With
    // "<0x4g>" the number stops short of the '>', and the text is copied as it stands.
    if (info.substr(i, 3) == "<0x" && i + 6 <= info.size() && info[i + 5] == '>' &&
        std::from_chars(info.data() + i + 3, info.data() + i + 5, value, 16).ptr == info.data() + i + 5) {
      out += static_cast<char>(value);
      i += 5;
    } else {
      out += info[i];
    }
  }
  return out;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> parse(std::string_view text) {
  const auto colon = text.find(':');
  const auto gt = text.find('>');
  // The first colon ends the header, so later ones belong to the information, and a '>' found only
  // after it doesn't count.
  if (colon == std::string_view::npos || gt == std::string_view::npos || gt > colon)
    return std::unexpected(std::string("not of the form SOURCE>DEST,PATH:info"));
  std::vector<std::string_view> path;
  std::string_view head = text.substr(gt + 1, colon - gt - 1);
  for (std::size_t at = 0;;) {
    const auto comma = head.find(',', at);
    // At the last piece `comma` is npos, and substr() cuts the oversized length to what is left.
    path.push_back(head.substr(at, comma - at));
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
  // The destination is the first entry, hence 9 for 8 digipeaters.
  if (path.size() > 9) return std::unexpected(std::string("more than 8 digipeaters"));

  auto source = read_call(text.substr(0, gt));
  if (!source) return std::unexpected(source.error());
  std::vector<Call> calls;
  for (auto piece : path) {
    auto call = read_call(piece);
    if (!call) return std::unexpected(call.error());
    calls.push_back(*call);
  }
  std::size_t last_repeated = 0;
  for (std::size_t i = 1; i < calls.size(); ++i)
    if (calls[i].repeated) last_repeated = i;

  std::vector<std::uint8_t> frame;
  // A UI command: the destination carries the command bit, the source not.
  put(frame, calls[0], 0x80, false);
  put(frame, *source, 0x00, calls.size() == 1);
  // A '*' marks its digipeater and those before it as having repeated: in "A>B,C,D*,E" both C and
  // D get the high bit, E doesn't.
  for (std::size_t i = 1; i < calls.size(); ++i) put(frame, calls[i], i <= last_repeated ? 0x80 : 0x00, i + 1 == calls.size());
  // The control byte of a UI frame, then the protocol id for no layer 3.
  frame.push_back(0x03);
  frame.push_back(0xF0);
  const std::string info = info_bytes(text.substr(colon + 1));
  frame.insert(frame.end(), info.begin(), info.end());
  return frame;
}

}  // namespace afsk_modem::tnc2
