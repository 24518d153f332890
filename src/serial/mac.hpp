#pragma once
// Bluetooth device addresses as text: read leniently (any case, with or without ":" or "-"),
// written one way (upper case, colon-separated), so that one device has one name everywhere.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace serial {

using Mac = std::array<std::uint8_t, 6>;

// White space at both ends is ignored and every ":" and "-" dropped; what is left must be
// exactly twelve hexadecimal digits. Nothing otherwise: each caller words its own error.
std::optional<Mac> parse_mac(std::string_view text);

// "00:1A:7D:DA:71:13".
std::string format_mac(const Mac& mac);

}  // namespace serial
