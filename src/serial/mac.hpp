#pragma once
// Bluetooth device addresses as text: what the page sends in any common form, and the one form
// the host writes (six upper-case pairs joined by ":").

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace serial {

using Mac = std::array<std::uint8_t, 6>;

// White space trimmed, every "-" and ":" dropped; then exactly 12 hexadecimal digits of either
// case, two per byte in order. Anything else is no address.
std::optional<Mac> parse_mac(std::string_view text);

std::string format_mac(const Mac& address);

}  // namespace serial
