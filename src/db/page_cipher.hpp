#pragma once
// The per-page cipher of SQLite3 Multiple Ciphers' default scheme (ChaCha20 + Poly1305, 32
// reserved bytes per page: 16-byte nonce, then 16-byte tag). Page 1 keeps the KDF salt in
// bytes 0..15 and its bytes 16..23 in clear.

#include <array>
#include <cstdint>
#include <span>

namespace db::cipher {

inline constexpr std::size_t kReserve = 32;
inline constexpr std::size_t kNonceSize = 16;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kPage1ClearBytes = 24;

using Key = std::array<std::uint8_t, 32>;
using Salt = std::array<std::uint8_t, 16>;

// "SQLite format 3\0": what page 1 holds in place of the salt once decrypted.
extern const std::array<std::uint8_t, 16> kSqliteMagic;

// PBKDF2-HMAC-SHA256 of the passphrase (the bytes a hexkey spells) with 64007 iterations.
Key derive_key(std::span<const std::uint8_t> passphrase, const Salt& salt);

Salt random_salt();

// Encrypts the whole page `plain` into `page`, of the same size (or the same bytes), with a fresh
// random nonce. For page 1 `page` must already carry the salt in bytes 0..15.
void encrypt_page(const Key& key, std::uint32_t pgno, std::span<const std::uint8_t> plain,
                  std::span<std::uint8_t> page);

// Checks the tag and decrypts in place; false (page unchanged) when the tag does not check.
// Page 1 gets the SQLite magic back in bytes 0..15.
bool decrypt_page(const Key& key, std::uint32_t pgno, std::span<std::uint8_t> page);

}  // namespace db::cipher
