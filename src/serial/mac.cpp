#include "serial/mac.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "common/hex.hpp"
#include "common/utf8.hpp"

namespace serial {

std::optional<Mac> parse_mac(std::string_view text) {
  std::string digits;
  for (char c : common::trim_white_space(text)) {
    if (c != '-' && c != ':') digits.push_back(c);
  }
  if (digits.size() != 12) return std::nullopt;
  auto bytes = common::hex_decode(digits);
  if (!bytes) return std::nullopt;
  Mac address{};
  std::copy(bytes->begin(), bytes->end(), address.begin());
  return address;
}

std::string format_mac(const Mac& a) {
  return fmt::format("{:02X}:{:02X}:{:02X}:{:02X}:{:02X}:{:02X}", a[0], a[1], a[2], a[3], a[4], a[5]);
}

}  // namespace serial
