#include "db/page_cipher.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <pthread.h>
#include <sodium.h>

#include "common/openssl_at_exit.hpp"
#include "fatal/fatal.hpp"

namespace db::cipher {

const std::array<std::uint8_t, 16> kSqliteMagic = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                                   'o', 'r', 'm', 'a', 't', ' ', '3', 0};

namespace {

constexpr int kKdfIterations = 64007;
constexpr std::size_t kBlock = 64;
constexpr std::size_t kPolyKeySize = 32;
constexpr std::size_t kSaltSize = std::tuple_size_v<Salt>;

// A page takes three cipher runs: one ChaCha20 block under the database key gives the page's
// Poly1305 key and body key, ChaCha20 under the body key covers the body, Poly1305 the page.
// OpenSSL's ChaCha20 and Poly1305 take about two thirds of libsodium's time on a 4 KiB page, so
// the two long runs are OpenSSL's, on contexts made once per thread and only re-keyed per page;
// the one-block run is libsodium's, which sets up faster.

// Fetched once for the process and kept: OpenSSL's exit handler is off (see openssl_at_exit.hpp).
template <typename Algorithm>
Algorithm* fetched(Algorithm* (*fetch)(OSSL_LIB_CTX*, const char*, const char*), const char* name) {
  common::keep_openssl_until_exit();
  Algorithm* algorithm = fetch(nullptr, name, nullptr);
  if (algorithm == nullptr) fatal::end(std::string("db: OpenSSL has no ") + name);
  return algorithm;
}

EVP_CIPHER* chacha20() {
  static EVP_CIPHER* const cipher = fetched(EVP_CIPHER_fetch, "ChaCha20");
  return cipher;
}

EVP_MAC* poly1305() {
  static EVP_MAC* const mac = fetched(EVP_MAC_fetch, "POLY1305");
  return mac;
}

void check(int ok) {
  if (ok != 1) fatal::end("db: the page cipher failed");
}

// The stream is bound to ChaCha20 once: naming the cipher again at each page would make its
// state anew.
struct Engines {
  EVP_CIPHER_CTX* stream = EVP_CIPHER_CTX_new();
  EVP_MAC_CTX* mac = EVP_MAC_CTX_new(poly1305());
  Engines() {
    if (stream == nullptr || mac == nullptr) fatal::end("db: out of memory for the page cipher");
    check(EVP_EncryptInit_ex2(stream, chacha20(), nullptr, nullptr, nullptr));
  }
  ~Engines() {
    EVP_CIPHER_CTX_free(stream);
    EVP_MAC_CTX_free(mac);
  }
  Engines(const Engines&) = delete;
  Engines& operator=(const Engines&) = delete;
};

Engines& engines() {
  thread_local Engines mine;
  return mine;
}

// Nonces only have to be unique, and random 16-byte ones are: a per-thread pool spares the
// system call per page. The system hands out randomness 256 bytes a call, about 90 ns a nonce
// here, so the pool is the ChaCha20 stream of a fresh 32-byte system seed instead: one short
// call per 256 nonces. A forked child starts with an empty pool, so it never repeats the nonces
// its parent has still to use.
struct NoncePool {
  std::array<std::uint8_t, 4096> bytes{};
  std::size_t used = bytes.size();

  void refill() {
    std::array<std::uint8_t, randombytes_SEEDBYTES> seed;
    randombytes_buf(seed.data(), seed.size());
    randombytes_buf_deterministic(bytes.data(), bytes.size(), seed.data());
    sodium_memzero(seed.data(), seed.size());
    used = 0;
  }
};

thread_local NoncePool nonce_pool;

void fresh_nonce(std::uint8_t* out) {
  static std::once_flag at_fork;
  std::call_once(at_fork, [] { pthread_atfork(nullptr, nullptr, [] { nonce_pool.used = nonce_pool.bytes.size(); }); });
  NoncePool& pool = nonce_pool;
  if (pool.bytes.size() - pool.used < kNonceSize) pool.refill();
  std::memcpy(out, pool.bytes.data() + pool.used, kNonceSize);
  pool.used += kNonceSize;
}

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

// OpenSSL's ChaCha20 takes the block counter (little-endian) and the 12-byte nonce as one IV.
void xor_run(const std::uint8_t* in, std::uint8_t* out, std::size_t len, const std::uint8_t* nonce,
             std::uint32_t counter, const std::uint8_t* key) {
  std::array<std::uint8_t, 16> iv;
  std::memcpy(iv.data(), &counter, 4);
  std::memcpy(iv.data() + 4, nonce, 12);
  EVP_CIPHER_CTX* stream = engines().stream;
  check(EVP_EncryptInit_ex2(stream, nullptr, key, iv.data(), nullptr));
  int written = 0;
  check(EVP_EncryptUpdate(stream, out, &written, in, static_cast<int>(len)));
}

// ChaCha20 with a 32-bit block counter that wraps to 0 on the same nonce, as the on-disk format
// does; OpenSSL would carry into the nonce, so the stream is cut at the wrap.
void xor_body(const std::uint8_t* in, std::uint8_t* out, std::size_t len, const std::uint8_t* nonce,
              std::uint32_t counter, const std::uint8_t* key) {
  const std::uint64_t blocks = (len + kBlock - 1) / kBlock;
  const std::uint64_t room = (std::uint64_t{1} << 32) - counter;
  if (blocks <= room) {
    xor_run(in, out, len, nonce, counter, key);
    return;
  }
  const std::size_t first = static_cast<std::size_t>(room * kBlock);
  xor_run(in, out, first, nonce, counter, key);
  xor_run(in + first, out + first, len - first, nonce, 0, key);
}

void page_tag(std::uint8_t* tag, const std::uint8_t* data, std::size_t len, const std::uint8_t* key) {
  EVP_MAC_CTX* mac = engines().mac;
  check(EVP_MAC_init(mac, key, kPolyKeySize, nullptr));
  check(EVP_MAC_update(mac, data, len));
  std::size_t written = 0;
  check(EVP_MAC_final(mac, tag, &written, kTagSize));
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

void encrypt_page(const Key& key, std::uint32_t pgno, std::span<const std::uint8_t> plain,
                  std::span<std::uint8_t> page) {
  const std::size_t n = page.size() - kReserve;
  std::uint8_t* nonce = page.data() + n;
  fresh_nonce(nonce);
  auto keys = page_keys(key, pgno, nonce);
  const std::size_t start = body_start(pgno);
  if (pgno == 1 && plain.data() != page.data()) {
    std::memcpy(page.data() + kSaltSize, plain.data() + kSaltSize, start - kSaltSize);
  }
  xor_body(plain.data() + start, page.data() + start, n - start, nonce, keys.counter + 1, keys.otk.data() + 32);
  page_tag(page.data() + n + kNonceSize, page.data(), n + kNonceSize, keys.otk.data());
  sodium_memzero(keys.otk.data(), keys.otk.size());
}

bool decrypt_page(const Key& key, std::uint32_t pgno, std::span<std::uint8_t> page) {
  const std::size_t n = page.size() - kReserve;
  const std::uint8_t* nonce = page.data() + n;
  auto keys = page_keys(key, pgno, nonce);
  std::array<std::uint8_t, kTagSize> tag;
  page_tag(tag.data(), page.data(), n + kNonceSize, keys.otk.data());
  const bool ok = CRYPTO_memcmp(tag.data(), page.data() + n + kNonceSize, kTagSize) == 0;
  if (ok) {
    const std::size_t start = body_start(pgno);
    xor_body(page.data() + start, page.data() + start, n - start, nonce, keys.counter + 1, keys.otk.data() + 32);
    if (pgno == 1) std::copy(kSqliteMagic.begin(), kSqliteMagic.end(), page.begin());
  }
  sodium_memzero(keys.otk.data(), keys.otk.size());
  return ok;
}

}  // namespace db::cipher
