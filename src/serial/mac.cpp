/*
 * Turns address text into six bytes and back; separators are dropped wherever they stand, so
 * "001A-7DDA:7113" and "00:1a:7d:da:71:13" give the same Mac.
 */
#include "serial/mac.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "common/hex.hpp"
#include "common/utf8.hpp"

namespace serial {

std::optional<Mac> parse_mac(std::string_view text) {
  std::string digits;
  for (char c : common::trim_white_space(text)) {
    if (c != ':' && c != '-') digits += c;
  }
  // Twelve digits decode to six bytes, so the copy below exactly fills mac.
  auto bytes = digits.size() == 12 ? common::hex_decode(digits) : std::nullopt;
  if (!bytes) return std::nullopt;
  Mac mac{};
  std::copy(bytes->begin(), bytes->end(), mac.begin());
  return mac;
}

std::string format_mac(const Mac& mac) { return fmt::format("{:02X}", fmt::join(mac, ":")); }

}  // namespace serial
