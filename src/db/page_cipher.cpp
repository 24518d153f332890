#include "db/page_cipher.hpp"

#include <algorithm>
#include <cstring>

#include <openssl/evp.h>
#include <sodium.h>

#include "common/openssl_at_exit.hpp"

namespace db::cipher {

const std::array<std::uint8_t, 16> kSqliteMagic = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                                   'o', 'r', 'm', 'a', 't', ' ', '3', 0};

namespace {

constexpr int kKdfIterations = 64007;
constexpr std::size_t kBlock = 64;

struct PageKeys {
  std::array<std::uint8_t, 64> otk;  // [0,32) Poly1305 key, [32,64) body key
  std::uint32_t counter;             // the block counter of the one-time-key block
};

PageKeys page_keys(const Key& key, std::uint32_t pgno, const std::uint8_t* nonce) {
  PageKeys out{};
  std::uint32_t word;
  std::memcpy(&word, nonce + 12, 4);  // little-endian on every platform we build for
  out.counter = word ^ pgno;
  crypto_stream_chacha20_ietf_xor_ic(out.otk.data(), out.otk.data(), out.otk.size(), nonce,
                                     out.counter, key.data());
  return out;
}

// ChaCha20 with a 32-bit block counter that wraps to 0 on the same nonce, as the on-disk
// format does; libsodium would abort on the overflow, so the stream is cut at the wrap.
void xor_body(std::uint8_t* data, std::size_t len, const std::uint8_t* nonce, std::uint32_t counter,
              const std::uint8_t* key) {
  const std::uint64_t blocks = (len + kBlock - 1) / kBlock;
  const std::uint64_t room = (std::uint64_t{1} << 32) - counter;
  if (blocks <= room) {
    crypto_stream_chacha20_ietf_xor_ic(data, data, len, nonce, counter, key);
    return;
  }
  const std::size_t first = static_cast<std::size_t>(room * kBlock);
  crypto_stream_chacha20_ietf_xor_ic(data, data, first, nonce, counter, key);
  crypto_stream_chacha20_ietf_xor_ic(data + first, data + first, len - first, nonce, 0, key);
}

std::size_t body_start(std::uint32_t pgno) { return pgno == 1 ? kPage1ClearBytes : 0; }

}  // namespace

Key derive_key(std::span<const std::uint8_t> passphrase, const Salt& salt) {
  common::keep_openssl_until_exit();
  Key key{};
  PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(passphrase.data()),
                    static_cast<int>(passphrase.size()), salt.data(), static_cast<int>(salt.size()),
                    kKdfIterations, EVP_sha256(), static_cast<int>(key.size()), key.data());
  return key;
}

Salt random_salt() {
  Salt salt{};
  randombytes_buf(salt.data(), salt.size());
  return salt;
}

void encrypt_page(const Key& key, std::uint32_t pgno, std::span<std::uint8_t> page) {
  const std::size_t n = page.size() - kReserve;
  std::uint8_t* nonce = page.data() + n;
  randombytes_buf(nonce, kNonceSize);
  auto keys = page_keys(key, pgno, nonce);
  const std::size_t start = body_start(pgno);
  xor_body(page.data() + start, n - start, nonce, keys.counter + 1, keys.otk.data() + 32);
  crypto_onetimeauth_poly1305(page.data() + n + kNonceSize, page.data(), n + kNonceSize,
                              keys.otk.data());
  sodium_memzero(keys.otk.data(), keys.otk.size());
}

bool decrypt_page(const Key& key, std::uint32_t pgno, std::span<std::uint8_t> page) {
  const std::size_t n = page.size() - kReserve;
  const std::uint8_t* nonce = page.data() + n;
  auto keys = page_keys(key, pgno, nonce);
  const bool ok = crypto_onetimeauth_poly1305_verify(page.data() + n + kNonceSize, page.data(),
                                                     n + kNonceSize, keys.otk.data()) == 0;
  if (ok) {
    const std::size_t start = body_start(pgno);
    xor_body(page.data() + start, n - start, nonce, keys.counter + 1, keys.otk.data() + 32);
    if (pgno == 1) std::copy(kSqliteMagic.begin(), kSqliteMagic.end(), page.begin());
  }
  sodium_memzero(keys.otk.data(), keys.otk.size());
  return ok;
}

}  // namespace db::cipher
