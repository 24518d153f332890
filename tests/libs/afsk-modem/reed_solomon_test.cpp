/*
 * Checks the Reed-Solomon codec and the FX.25 layer on top of it. Small field functions written
 * here test the generator without using the codec's own arithmetic. The other tests encode random
 * data, damage known positions and compare the decoder's count and the repaired block with what
 * was sent. The random generators have fixed seeds, so a run can be repeated.
 */
#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "afsk_modem/fx25.hpp"
#include "afsk_modem/reed_solomon.hpp"

namespace afsk_modem {
namespace {

// α^e in GF(2^8) with 0x11D.
std::uint8_t alpha(unsigned e) {
  unsigned x = 1;
  // Multiplies by 2 and reduces when bit 7 was set, so 0x80 becomes 0x100 ^ 0x11D = 0x1D. The
  // exponent is taken modulo 255 because the powers repeat after 255 steps.
  for (unsigned i = 0; i < e % 255; ++i) x = (x << 1) ^ ((x & 0x80) ? 0x11D : 0);
  return static_cast<std::uint8_t>(x);
}

// Shift-and-add multiplication: x doubles in the field while y is halved, and x is added by XOR
// for each set bit of y. For 0x80 times 2, the first pass adds nothing and turns x into 0x1D,
// which the second pass adds.
std::uint8_t gf_mul(std::uint8_t a, std::uint8_t b) {
  unsigned r = 0;
  for (unsigned x = a, y = b; y; y >>= 1, x = (x << 1) ^ ((x & 0x80) ? 0x11D : 0))
    if (y & 1) r ^= x;
  return static_cast<std::uint8_t>(r);
}

TEST(ReedSolomon, GeneratorHasTheFirstRRootsFromAlphaOne) {
  ReedSolomon rs(16);
  const auto& g = rs.generator();
  ASSERT_EQ(g.size(), 17u);
  EXPECT_EQ(g[0], 1);
  // Horner's rule, with the highest power first; g[0] is the leading 1. Addition in this field is
  // XOR.
  auto value_at = [&](std::uint8_t x) {
    std::uint8_t v = 0;
    for (auto c : g) v = gf_mul(v, x) ^ c;
    return v;
  };
  for (unsigned i = 1; i <= 16; ++i) EXPECT_EQ(value_at(alpha(i)), 0) << i;
  // The neighbours on both sides must not be roots, which fixes the run of roots at α^1 to α^16.
  EXPECT_NE(value_at(alpha(0)), 0);
  EXPECT_NE(value_at(alpha(17)), 0);
}

TEST(ReedSolomon, RefusesOddOrOutOfRangeCheckBytes) {
  EXPECT_DEATH(ReedSolomon(15), "check bytes must be even, 2..254");
  EXPECT_DEATH(ReedSolomon(256), "check bytes must be even, 2..254");
  // 10 check bytes are even and in range for the plain codec, but no FX.25 code has that many.
  EXPECT_DEATH(fx25::codec(100, 90), "every FX.25 code has 16, 32 or 64 check bytes");
  ReedSolomon rs(16);
  // 16 bytes would be check bytes alone, with no data, so the smallest block here is 17.
  std::vector<std::uint8_t> small(16);
  EXPECT_DEATH(rs.decode(small, {}), "a block is 17..255 bytes");
  std::vector<std::uint8_t> block(40);
  std::vector<unsigned> many(17);
  EXPECT_DEATH(rs.decode(block, many), "at most 16 erasures");
}

TEST(ReedSolomon, SharedCodecsAreBuiltOnce) {
  // The codec depends on n - k only: 255 - 239 and 48 - 32 are both 16, so the same object must
  // come back.
  EXPECT_EQ(&fx25::codec(255, 239), &fx25::codec(48, 32));
  EXPECT_EQ(fx25::codec(64, 32).check_bytes(), 32u);
  EXPECT_EQ(fx25::codec(128, 64).check_bytes(), 64u);
}

// k random data bytes and their check bytes.
std::vector<std::uint8_t> random_block(const fx25::Code& code, std::mt19937& rng) {
  std::vector<std::uint8_t> block(code.k);
  for (auto& b : block) b = static_cast<std::uint8_t>(rng());
  auto check = fx25::check_bytes(code, block);
  block.insert(block.end(), check.begin(), check.end());
  return block;
}

// Every FX.25 code: errors and erasures up to the capacity are corrected, one error more is not.
TEST(ReedSolomon, EveryCodeCorrectsUpToItsCapacity) {
  std::mt19937 rng(7);
  for (const auto& code : fx25::kCodes) {
    const unsigned r = code.n - code.k;
    const std::vector<std::uint8_t> sent = random_block(code, rng);
    ASSERT_EQ(sent.size(), code.n);

    std::vector<std::uint8_t> clean = sent;
    EXPECT_EQ(fx25::decode_block(code, clean, {}), 0u);

    // The limit is erasures + 2 * errors <= r. For r = 16 this gives 0, 4, 8 and 16 erasures with
    // 8, 6, 4 and 0 errors, each using the full capacity.
    for (unsigned erasures : {0u, r / 4, r / 2, r}) {
      const unsigned errors = (r - erasures) / 2;
      std::vector<unsigned> positions(code.n);
      for (unsigned i = 0; i < code.n; ++i) positions[i] = i;
      std::shuffle(positions.begin(), positions.end(), rng);
      std::vector<std::uint8_t> block = sent;
      // XOR with a value from 1 to 255 always changes the byte. Erased bytes are therefore really
      // wrong too, and the expected count below is erasures + errors.
      for (unsigned i = 0; i < erasures + errors; ++i) block[positions[i]] ^= static_cast<std::uint8_t>(1 + rng() % 255);
      std::vector<unsigned> erased(positions.begin(), positions.begin() + erasures);
      auto fixed = fx25::decode_block(code, block, erased);
      ASSERT_TRUE(fixed) << code.text() << " with " << erasures << " erasures and " << errors << " errors";
      EXPECT_EQ(*fixed, erasures + errors);
      EXPECT_EQ(block, sent);
    }

    std::vector<std::uint8_t> block = sent;
    // A set, so that r / 2 + 1 different bytes are hit: a position drawn twice would be changed
    // back by the second XOR. Beyond the capacity a block can by chance land near another
    // codeword, so the fixed seed matters here.
    std::set<unsigned> hit;
    while (hit.size() < r / 2 + 1) hit.insert(static_cast<unsigned>(rng() % code.n));
    for (unsigned p : hit) block[p] ^= 0x5A;
    EXPECT_FALSE(fx25::decode_block(code, block, {})) << code.text() << " with " << hit.size() << " errors";
  }
}

// A received block's syndromes, taken once, serve every retry with more erasures: each
// retry gives what decoding the received block afresh gives, and the last one corrects it.
TEST(ReedSolomon, RetriesFromTheReceivedSyndromesDecodeAsAfresh) {
  std::mt19937 rng(11);
  for (const auto& code : fx25::kCodes) {
    const unsigned r = code.n - code.k;
    const std::vector<std::uint8_t> sent = random_block(code, rng);
    // 3r/4 wrong bytes: beyond the capacity without erasures, within it with all of them erased.
    std::vector<unsigned> wrong(code.n);
    for (unsigned i = 0; i < code.n; ++i) wrong[i] = i;
    std::shuffle(wrong.begin(), wrong.end(), rng);
    wrong.resize(3 * r / 4);
    std::vector<std::uint8_t> received = sent;
    for (unsigned p : wrong) received[p] ^= static_cast<std::uint8_t>(1 + rng() % 255);

    const auto syndromes = fx25::codec(code.n, code.k).syndromes_with_fill(received, code.k);
    EXPECT_TRUE(syndromes.any);
    // With r = 16, 12 bytes are wrong. Erasing e of them needs 2 * (12 - e) + e = 24 - e, so 0 and
    // 4 erasures exceed the limit of 16, while 8 and 12 are within it.
    for (unsigned erased : {0u, r / 4, r / 2, 3 * r / 4}) {
      std::span<const unsigned> erasures(wrong.data(), erased);
      // Both copies start from the received block, because the syndromes describe that block and
      // not one an earlier try has changed.
      auto afresh = received, retried = received;
      const auto expected = fx25::decode_block(code, afresh, erasures);
      EXPECT_EQ(fx25::decode_block(code, retried, erasures, syndromes), expected) << code.text() << ", " << erased;
      EXPECT_EQ(retried, afresh) << code.text() << ", " << erased;
      if (erased == 3 * r / 4) {
        EXPECT_EQ(retried, sent) << code.text();
      }
    }
    EXPECT_FALSE(fx25::codec(code.n, code.k).syndromes_with_fill(sent, code.k).any) << code.text();
  }
}

// The plain codec shortens by leaving out leading zero symbols.
TEST(ReedSolomon, ShortBlocksOfThePlainCodec) {
  ReedSolomon rs(32);
  std::mt19937 rng(3);
  std::vector<std::uint8_t> data(60);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  std::vector<std::uint8_t> check(32);
  rs.encode(data, check);
  std::vector<std::uint8_t> sent = data;
  sent.insert(sent.end(), check.begin(), check.end());
  // 60 data and 32 check bytes make 92, so 163 zeros fill the block up to 255.
  std::vector<std::uint8_t> full(255 - sent.size(), 0);
  full.insert(full.end(), sent.begin(), sent.end());
  EXPECT_EQ(rs.decode(full, {}), 0u);  // the same codeword with its leading zeros
  auto block = sent;
  // 16 errors are the most that 32 check bytes can correct. Positions 0 to 75 in steps of 5 put 12
  // of them in the data and 4 in the check bytes.
  for (int i = 0; i < 16; ++i) block[i * 5] ^= 0xFF;
  EXPECT_EQ(rs.decode(block, {}), 16u);
  EXPECT_EQ(block, sent);
}

}  // namespace
}  // namespace afsk_modem
