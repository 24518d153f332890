/*
 * Turns text from udev properties into readable names and 16-bit ids; text that does not parse
 * gives nothing instead of a partial value, and only encoded_or_plain has a second source to fall
 * back on. unescape and modalias_ids read runs of known length through fixed_digits, while hex_u16
 * goes digit by digit because its length is open. No state is kept between calls.
 */
#include "serial/udev_values.hpp"

#include <algorithm>

#include "common/utf8.hpp"

namespace serial {
namespace {

// The digit is valued as hexadecimal first and then held against the base, so '8' in base 8 gives
// -1 just as 'g' does in base 16.
int digit_value(char c, int base) {
  int value = -1;
  if (c >= '0' && c <= '9')
    value = c - '0';
  else if (c >= 'a' && c <= 'f')
    value = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F')
    value = c - 'A' + 10;
  return value < base ? value : -1;
}

// Exactly `count` digits of `base` at `at`, as a number.
std::optional<char32_t> fixed_digits(std::string_view text, std::size_t at, std::size_t count, int base) {
  // Checked before any character is read, so a text cut short gives nothing: 4 digits at 10 need
  // at least 14 characters.
  if (at + count > text.size()) return std::nullopt;
  char32_t value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    const int d = digit_value(text[i], base);
    if (d < 0) return std::nullopt;
    value = value * base + d;
  }
  return value;
}

bool is_scalar(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

std::optional<char> simple_escape(char c) {
  switch (c) {
    case 'n': return '\n';
    case 't': return '\t';
    case 'r': return '\r';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'v': return '\v';
    case '\\': return '\\';
    case '"': return '"';
    case '\'': return '\'';
    case '/': return '/';
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> unescape(std::string_view text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const char c = text[at++];
    if (c != '\\') {
      out += c;
      continue;
    }
    if (at == text.size()) return std::nullopt;
    const char kind = text[at++];
    if (auto simple = simple_escape(kind)) {
      out += *simple;
    } else if (kind == 'x') {
      auto code = fixed_digits(text, at, 2, 16);
      if (!code) return std::nullopt;
      common::append_utf8(out, *code);
      at += 2;
    } else if (kind >= '0' && kind <= '7') {
      // Takes up to two more octal digits and leaves the first other character for the next turn:
      // \1018 gives 65, an 'A', then a plain '8'.
      char32_t code = kind - '0';
      for (int more = 0; more < 2 && at < text.size() && digit_value(text[at], 8) >= 0; ++more) {
        code = code * 8 + digit_value(text[at++], 8);
      }
      common::append_utf8(out, code);
    } else if (kind == 'u' && at < text.size() && text[at] == '{') {
      const std::size_t close = text.find('}', at);
      if (close == std::string_view::npos || close - at - 1 < 1 || close - at - 1 > 6) return std::nullopt;
      auto code = fixed_digits(text, at + 1, close - at - 1, 16);
      if (!code || !is_scalar(*code)) return std::nullopt;
      common::append_utf8(out, *code);
      at = close + 1;
    } else if (kind == 'u') {
      auto code = fixed_digits(text, at, 4, 16);
      if (!code || !is_scalar(*code)) return std::nullopt;
      common::append_utf8(out, *code);
      at += 4;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::optional<std::string> encoded_or_plain(std::optional<std::string_view> encoded,
                                            std::optional<std::string_view> plain) {
  std::optional<std::string> value;
  if (encoded) value = unescape(*encoded);
  // An encoded value that is present but empty decodes to an empty string, which still wins over
  // the plain one.
  if (!value && plain) value = std::string(*plain);
  if (value) std::replace(value->begin(), value->end(), '_', ' ');
  return value;
}

std::optional<std::uint16_t> hex_u16(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    const int d = digit_value(c, 16);
    if (d < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint32_t>(d);
    // Checking at every digit keeps the next product below 2^20, so a text of any length cannot
    // overflow the 32 bits.
    if (value > 0xFFFF) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::optional<UsbIds> modalias_ids(std::string_view modalias) {
  const std::size_t v = modalias.find("usb:v");
  if (v == std::string_view::npos) return std::nullopt;
  const std::size_t vendor_at = v + 5;
  auto vendor = fixed_digits(modalias, vendor_at, 4, 16);
  if (!vendor) return std::nullopt;
  // In "usb:v1A86p7523" the vendor starts at 5, this search at 9, and the product at 10.
  const std::size_t p = modalias.find('p', vendor_at + 4);
  if (p == std::string_view::npos) return std::nullopt;
  auto product = fixed_digits(modalias, p + 1, 4, 16);
  if (!product) return std::nullopt;
  return UsbIds{static_cast<std::uint16_t>(*vendor), static_cast<std::uint16_t>(*product)};
}

}  // namespace serial
