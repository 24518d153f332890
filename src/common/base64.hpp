#pragma once
// Base64 (RFC 4648 section 4, standard alphabet, "=" padding, no line breaks): the one text
// form of bytes between the page and the host.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// Strict: accepts only the canonical form; fails with "invalid base64: {cause}".
std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text);

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

}  // namespace common
