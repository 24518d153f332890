/*
 * Renders an AX.25 frame as one line of text, SOURCE>DEST,PATH:info, or gives nothing when the
 * address fields are cut short, too many or fewer than two.
 */
#include "afsk_modem/tnc2.hpp"

#include <vector>

#include <fmt/format.h>

namespace afsk_modem::tnc2 {
namespace {

// Reads a 7-byte field whose characters sit one bit to the left: 0x82 gives 'A'. Padding spaces
// are dropped and an SSID of 0 is not shown.
std::string address(const std::uint8_t* field) {
  std::string call;
  for (int i = 0; i < 6; ++i) {
    const char c = static_cast<char>(field[i] >> 1);
    if (c != ' ') call += c;
  }
  const int ssid = (field[6] >> 1) & 0x0F;
  if (ssid != 0) call += fmt::format("-{}", ssid);
  return call;
}

}  // namespace

std::optional<std::string> format(std::span<const std::uint8_t> frame) {
  std::size_t fields = 0;
  while (true) {
    // Checked before the end bit is read, so a frame without one can't lead past its end.
    if (7 * (fields + 1) > frame.size() || fields == 10) return std::nullopt;
    ++fields;
    if (frame[7 * fields - 1] & 1) break;
  }
  if (fields < 2) return std::nullopt;
  std::string text = address(&frame[7]);
  text += '>';
  text += address(&frame[0]);
  // Only the last repeater that has sent the frame gets the '*'; 0 means none, as repeaters start
  // at field 2.
  std::size_t last_repeated = 0;
  for (std::size_t f = 2; f < fields; ++f)
    if (frame[7 * f + 6] & 0x80) last_repeated = f;
  for (std::size_t f = 2; f < fields; ++f) {
    text += ',';
    text += address(&frame[7 * f]);
    if (f == last_repeated) text += '*';
  }
  text += ':';

  std::size_t at = 7 * fields;
  if (at < frame.size()) {
    const std::uint8_t control = frame[at++];
    // I and UI frames carry a protocol id before their information field.
    const bool has_pid = (control & 0x01) == 0 || (control & 0xEF) == 0x03;
    if (has_pid && at < frame.size()) ++at;
    // Other frame types show nothing after the colon.
    if (!has_pid) at = frame.size();
  }
  for (; at < frame.size(); ++at) {
    const std::uint8_t b = frame[at];
    if (b < 0x20 || b >= 0x7F)
      text += fmt::format("<0x{:02x}>", b);
    else
      text += static_cast<char>(b);
  }
  return text;
}

}  // namespace afsk_modem::tnc2
