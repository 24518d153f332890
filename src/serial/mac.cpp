#include "serial/mac.hpp"

#include <fmt/format.h>

#include "common/utf8.hpp"

namespace serial {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<Mac> parse_mac(std::string_view text) {
  std::string digits;
  for (char c : common::trim_white_space(text)) {
    if (c != ':' && c != '-') digits += c;
  }
  if (digits.size() != 12) return std::nullopt;
  Mac mac{};
  for (std::size_t i = 0; i < mac.size(); ++i) {
    const int high = hex_digit(digits[2 * i]);
    const int low = hex_digit(digits[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    mac[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return mac;
}

std::string format_mac(const Mac& mac) { return fmt::format("{:02X}", fmt::join(mac, ":")); }

}  // namespace serial
