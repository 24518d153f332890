// Known answers of the page cipher, taken from databases the real library wrote.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>

#include "common/hex.hpp"
#include "db/page_cipher.hpp"
#include "db_test_support.hpp"

namespace {

using namespace db_test;
namespace cipher = db::cipher;

std::vector<std::uint8_t> bytes_of(const std::string& hex) { return common::hex_decode(hex).value(); }

// Gives two lowercase digits per byte, high nibble first, so 0x2a becomes "2a". The expected
// strings must be lowercase too, because the tests compare text.
std::string hex_of(const std::uint8_t* p, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[p[i] >> 4]);
    out.push_back(kDigits[p[i] & 15]);
  }
  return out;
}

// Both passphrase and key are hex: the passphrase goes through bytes_of before derivation, while
// the key is compared as text with hex_of's output.
struct KdfCase {
  std::string fixture, passphrase, key;
};

TEST(PageCipher, KeyDerivationMatchesTheLibrary) {
  const std::vector<KdfCase> cases = {
      {"kv-default.db", kK00, "24287a9f3e390b26d2566874463b9522b9a83463b7af5cfc31c568f633ff3ca6"},
      {"other-key.db", kKFF, "014909d2ccb2eac3f1a89eac3b607c447d2e62c62a7617d1243f26c96ec494d6"},
      {"multi-page.db", kK00, "cf4baa9102b7a81c2b6f1eba764f80a91ee803589e810f5d16db5b0d64b143e7"},
      {"kv-wal.db", kK00, "e37243ce472e572f79954f347a2b8980c12b5cce2533ab1aa2f70b632d2defdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    const std::string file = read_file(kFixtures / c.fixture);
    cipher::Salt salt;
    // The salt is the start of the database file. Three cases share kK00 yet expect different
    // keys, so the salt alone separates them.
    std::memcpy(salt.data(), file.data(), salt.size());
    auto key = cipher::derive_key(bytes_of(c.passphrase), salt);
    EXPECT_EQ(hex_of(key.data(), key.size()), c.key);
  }
}

// pgno counts from 1, and offset is a position within the decrypted page. An empty plain skips the
// fixed-bytes check, leaving the comparison with the reference file to cover that page.
struct PageCase {
  std::string fixture;
  std::uint32_t pgno;
  std::size_t offset;
  std::string plain;
};

// Pages decrypt to the known plaintext; re-encrypting gives a page that decrypts again, with a
// fresh nonce. counter-wrap.db's pages run their ChaCha20 block counter past 2^32.
TEST(PageCipher, PagesDecryptAndRoundTrip) {
  const std::vector<PageCase> cases = {
      {"kv-default.db", 1, 24, "00000007000000030000000000000000"},
      {"kv-default.db", 2, 0, "0d000000060ee5000fbb0fa20f4c0f24"},
      {"counter-wrap.db", 1, 24, "00000007000000030000000000000000"},
      {"counter-wrap.db", 2, 0, "0d000000060ee5000fbb0fa20f4c0f24"},
      {"counter-wrap.db", 3, 0, ""},
  };
  const std::string reference = read_file(kFixtures / "kv-default.db");
  cipher::Salt salt;
  std::memcpy(salt.data(), reference.data(), salt.size());
  // One key serves both fixtures, so counter-wrap.db has to share kv-default.db's passphrase and
  // salt.
  const auto key = cipher::derive_key(bytes_of(kK00), salt);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture + " page " + std::to_string(c.pgno));
    const std::string file = read_file(kFixtures / c.fixture);
    // Page n spans bytes (n-1)*4096 up to n*4096, so page 2 is 4096 to 8191. Nothing checks the
    // range, so each fixture must hold the pages listed for it.
    std::vector<std::uint8_t> page(file.begin() + (c.pgno - 1) * 4096, file.begin() + c.pgno * 4096);
    std::vector<std::uint8_t> original(reference.begin() + (c.pgno - 1) * 4096, reference.begin() + c.pgno * 4096);
    ASSERT_TRUE(cipher::decrypt_page(key, c.pgno, page));
    if (!c.plain.empty()) {
      // Two hex digits make one byte: 32 digits compare 16 bytes.
      EXPECT_EQ(hex_of(page.data() + c.offset, c.plain.size() / 2), c.plain);
    }
    if (c.pgno == 1) {
      EXPECT_EQ(std::memcmp(page.data(), cipher::kSqliteMagic.data(), 16), 0);
    }
    ASSERT_TRUE(cipher::decrypt_page(key, c.pgno, original));
    // The last 32 bytes are left out because they hold the nonce and other per-encryption data,
    // not page content.
    EXPECT_TRUE(std::equal(page.begin(), page.end() - 32, original.begin()));

    auto sealed = page;
    // On disk page 1 starts with the salt, but decryption left the SQLite magic there, so the salt
    // goes back before sealing.
    if (c.pgno == 1) std::memcpy(sealed.data(), salt.data(), salt.size());
    cipher::encrypt_page(key, c.pgno, sealed, sealed);
    EXPECT_FALSE(std::equal(sealed.end() - 32, sealed.end() - 16, page.end() - 32));
    // Decryption works in place, so the wrong-page attempt gets its own copy and sealed stays
    // intact for the real one.
    auto moved = sealed;
    EXPECT_FALSE(cipher::decrypt_page(key, c.pgno + 1, moved));
    ASSERT_TRUE(cipher::decrypt_page(key, c.pgno, sealed));
    EXPECT_TRUE(std::equal(sealed.begin(), sealed.end() - 32, page.begin()));
  }
}

// The per-thread nonce pool holds 256 nonces: across many refills no nonce comes back.
TEST(PageCipher, NoncesStayDistinctAcrossPoolRefills) {
  const cipher::Key key{};
  std::vector<std::uint8_t> page(512, 0);
  std::set<std::string> nonces;
  // 2000 is 7 * 256 + 208, enough to drain the pool several times.
  constexpr std::size_t kPages = 2000;
  for (std::size_t i = 0; i < kPages; ++i) {
    cipher::encrypt_page(key, 2, page, page);
    nonces.emplace(page.end() - 32, page.end() - 32 + cipher::kNonceSize);
  }
  // The set drops duplicates, so a single repeated nonce would leave 1999 entries.
  EXPECT_EQ(nonces.size(), kPages);
}

// A forked child never takes a nonce its parent will use: both seal the same page after the
// fork, and the nonces differ.
TEST(PageCipher, ForkedChildDrawsOtherNonces) {
  const cipher::Key key{};
  std::vector<std::uint8_t> warm(4096, 0);
  // Drawing a nonce before the fork fills the pool, so the child inherits a copy of unused nonces.
  // Without this, both processes would start empty and the test would prove little.
  cipher::encrypt_page(key, 2, warm, warm);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  std::vector<std::uint8_t> page(4096, 0);
  // Runs in both processes, each on its own copy of the page.
  cipher::encrypt_page(key, 2, page, page);
  if (child == 0) {
    const bool sent = write(fds[1], page.data() + 4096 - 32, cipher::kNonceSize) == cipher::kNonceSize;
    // _exit ends the child without running the rest of the test program or flushing stdio buffers
    // copied from the parent.
    _exit(sent ? 0 : 1);
  }
  // With the parent's write end closed, read sees end of file instead of blocking forever if the
  // child dies before writing.
  close(fds[1]);
  std::array<std::uint8_t, cipher::kNonceSize> child_nonce{};
  EXPECT_EQ(read(fds[0], child_nonce.data(), child_nonce.size()), static_cast<ssize_t>(child_nonce.size()));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(std::equal(child_nonce.begin(), child_nonce.end(), page.end() - 32));
}

}  // namespace
