#pragma once
// The database key in the desktop's Secret Service keyring (default collection), always over
// an encrypted "dh-ietf1024-sha256-aes128-cbc-pkcs7" session, one session per operation.

#include <map>
#include <string>

#include "keystore/ring.hpp"

namespace keystore {

class Keyring : public Ring {
 public:
  std::expected<std::optional<std::vector<std::uint8_t>>, std::string> get(const std::string& app_id) override;
  std::expected<void, std::string> set(const std::string& app_id, const std::array<std::uint8_t, 32>& key) override;

  // "application" = the application identifier, "purpose" = "database-key".
  static std::map<std::string, std::string> attributes(const std::string& app_id);
};

}  // namespace keystore
