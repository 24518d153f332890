#pragma once
// Minisign public keys and signatures (Ed25519), parsed from their file texts and checked with
// libsodium. Both the pre-hashed form ("ED", BLAKE2b-512 of the bytes) and the legacy form
// ("Ed", the bytes themselves) are accepted.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace signing {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

enum class SignatureAlgorithm { Legacy, Prehashed };

struct DecodedSignature {
  SignatureAlgorithm algorithm = SignatureAlgorithm::Prehashed;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // without its "trusted comment: " prefix
  std::array<std::uint8_t, 64> global_signature{};
};

// The text of a minisign public-key file: an untrusted comment line, then the key line.
std::expected<PublicKey, std::string> parse_public_key(std::string_view file_text);

// The text of a minisign signature file: untrusted comment, signature line, trusted comment,
// global signature.
std::expected<DecodedSignature, std::string> parse_signature(std::string_view file_text);

// Key id, then the signature over the bytes, then the global signature over the signature and
// the trusted comment. Fails with a lower-case description of the first mismatch.
std::expected<void, std::string> verify_signature(const PublicKey& key, const DecodedSignature& signature,
                                                  std::span<const std::uint8_t> bytes);

// A key id as minisign prints it: upper-case hex of the little-endian number.
std::string key_id_text(const KeyId& id);

}  // namespace signing
