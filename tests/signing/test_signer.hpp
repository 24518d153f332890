#pragma once
// Minisign keys and signatures for tests: made in the process with libsodium, or by the
// minisign program itself.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

class TestKey {
 public:
  static TestKey generate();

  // Text of the public-key file, and its Base64 as the host is configured with it.
  std::string public_key_file() const;
  std::string public_key_text() const;

  // Text of a signature file over `bytes`, and its Base64 as feeds and records carry it.
  std::string signature_file(std::string_view bytes, std::string_view trusted_comment, bool prehashed = true) const;
  std::string sign(std::string_view bytes, std::string_view trusted_comment = "timestamp:1\tfile:test",
                   bool prehashed = true) const;

  const std::array<std::uint8_t, 8>& key_id() const { return key_id_; }

  // The same key with another key id, as a file signed by an unrelated key would carry.
  TestKey with_key_id(std::array<std::uint8_t, 8> id) const;

 private:
  std::array<std::uint8_t, 8> key_id_{};
  std::array<std::uint8_t, 32> public_key_{};
  std::array<std::uint8_t, 64> secret_key_{};
};

std::string base64(std::string_view text);

// Runs the minisign program: signs `bytes` with the secret-key file (no password) and answers the
// signature file's text. `legacy` asks for the "Ed" form.
std::string minisign_cli_sign(const std::filesystem::path& secret_key, std::string_view bytes,
                              std::string_view trusted_comment, bool legacy, const std::filesystem::path& scratch);

// Runs a program with arguments, standard input and output on /dev/null; answers its exit status.
int run_program(std::vector<std::string> args);

// The key pair kept with the sources for tests.
std::filesystem::path fixture_secret_key();
std::string fixture_public_key_text();

}  // namespace test_support
