#pragma once
// The install's database key: read from `key.plain`, or from the keyring when `key.keyring`
// marks it as kept there, or made on the first start.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keystore/ring.hpp"

namespace keystore {

// The key itself, when the keyring could not keep it, and the marker that says the keyring did;
// both in the data folder.
inline constexpr std::string_view kPlainFile = "key.plain";
inline constexpr std::string_view kKeyringMarker = "key.keyring";

struct DatabaseKey {
  std::array<std::uint8_t, 32> key{};
  std::string store;  // "keyring" or "file"
};

// The key step with a store of keys: the desktop keyring, which core/ hands in, or a stand-in.
std::expected<DatabaseKey, std::string> database_key(const std::filesystem::path& data_folder,
                                                     const std::string& app_id, Ring& ring);

// The bytes a hexadecimal text spells, or nothing (empty, odd length, a non-hex pair).
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text);

}  // namespace keystore
