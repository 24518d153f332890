#pragma once
// Hexadecimal text of key bytes: the form in which the database key is stored in the keyring
// and handed to the database cipher.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// The value of one hexadecimal digit of either case, or -1 for any other character.
int hex_digit(char c);

// 64 lowercase hexadecimal digits, high nibble first.
std::string hex_encode(const std::array<std::uint8_t, 32>& key);

// The bytes that the text spells (digits of either case, two per byte); nothing for an empty
// text, an odd length or any pair that is not two hexadecimal digits.
std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view text);

}  // namespace common
