/*
 * One strict UTF-8 decoder, decode_at, stands behind the validity test, the replacement and the
 * trimming. On bytes it rejects, is_utf8 stops, while the other two step on by a single byte and
 * try again. base64_text chains them: trim, decode, then refuse a result that is not UTF-8.
 */
#include "held/text.hpp"

#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "db/base64.hpp"

namespace held {
namespace {

struct CodePoint {
  char32_t value;
  std::size_t length;
};

// The code point at `at`, or nothing when the bytes there are not well-formed UTF-8.
std::optional<CodePoint> decode_at(std::string_view s, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  std::uint8_t lead = byte(at);
  if (lead < 0x80) return CodePoint{lead, 1};
  std::size_t length;
  char32_t value;
  // The least value that needs this many bytes; anything below it is an overlong form.
  char32_t smallest;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, smallest = 0x10000;
  } else {
    return std::nullopt;
  }
  // A sequence cut off by the end of the text fails here, before the loop could read past it.
  if (at + length > s.size()) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    std::uint8_t next = byte(at + i);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    // Each further byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    value = (value << 6) | (next & 0x3F);
  }
  // C0 80 decodes to 0, below 0x80, and F4 90 80 80 to 0x110000: both pass the bit masks and fail
  // only here.
  if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return CodePoint{value, length};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

bool is_utf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    auto cp = decode_at(bytes, at);
    if (!cp) return false;
    at += cp->length;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    auto cp = decode_at(bytes, at);
    if (cp) {
      out.append(bytes.substr(at, cp->length));
      at += cp->length;
    } else {
      // One mark per rejected byte: a lone E2 82 becomes two.
      out.append("\xEF\xBF\xBD");
      ++at;
    }
  }
  return out;
}

std::string_view trim_white_space(std::string_view text) {
  // begin == text.size() means no text found yet. The walk goes forward because white space can be
  // several bytes long. " a b " ends with begin 1 and end 4; all white space leaves end at 0,
  // hence an empty view.
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t at = 0; at < text.size();) {
    auto cp = decode_at(text, at);
    std::size_t length = cp ? cp->length : 1;
    if (!cp || !is_white_space(cp->value)) {
      if (begin == text.size()) begin = at;
      end = at + length;
    }
    at += length;
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view();
}

std::expected<std::string, std::string> base64_text(std::string_view text) {
  auto bytes = db::base64_decode(trim_white_space(text));
  if (!bytes) return std::unexpected(bytes.error());
  std::string decoded(bytes->begin(), bytes->end());
  if (!is_utf8(decoded)) return std::unexpected(std::string("the decoded text is not UTF-8"));
  return decoded;
}

}  // namespace held
