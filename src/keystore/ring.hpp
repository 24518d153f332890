#pragma once
// A store of database keys: the desktop keyring, or a stand-in in tests.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace keystore {

class Ring {
 public:
  virtual ~Ring() = default;
  // The stored key's bytes (length unchecked), nothing when there is no entry, or an error text.
  virtual std::expected<std::optional<std::vector<std::uint8_t>>, std::string> get(const std::string& app_id) = 0;
  // Stores the key, replacing an entry with the same attributes.
  virtual std::expected<void, std::string> set(const std::string& app_id, const std::array<std::uint8_t, 32>& key) = 0;
};

// What the keyring says of an entry whose secret is not hexadecimal text.
inline constexpr const char* kNotAKey = "its entry for the database key is not a key";

}  // namespace keystore
