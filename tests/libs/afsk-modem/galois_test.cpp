/*
 * Checks the GF(256) arithmetic against a slow bit-by-bit multiplication that shares no tables
 * with it. Products and quotients are tried over the whole field, row operations on random bytes,
 * and the precomputed rows against powers of 2 built by repeated multiplication.
 */
#include "galois.hpp"

#include <array>
#include <random>

#include <gtest/gtest.h>

namespace afsk_modem::galois {
namespace {

// Multiplication the long way: shift and add, reducing by the field's polynomial.
std::uint8_t slow_mul(unsigned a, unsigned b) {
  unsigned product = 0;
  for (; b != 0; b >>= 1) {
    if (b & 1) product ^= a;
    a <<= 1;
    // Clears bit 8 again, so `a` stays below 256 and the product fits a byte. For 0x80 times 2,
    // `a` becomes 0x100, is reduced to 0x1D, and that is the result.
    if (a & 0x100) a ^= 0x11D;
  }
  return static_cast<std::uint8_t>(product);
}

TEST(Galois, ProductsAndQuotientsWithZeroAndWithout) {
  for (unsigned a = 0; a < 256; ++a)
    for (unsigned b = 0; b < 256; ++b) {
      ASSERT_EQ(mul(static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b)), slow_mul(a, b)) << a << " " << b;
      if (b != 0) {
        // Multiplying back proves the quotient without a second division routine; a zero divisor
        // is left out because it has no quotient.
        ASSERT_EQ(mul(div(static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b)), static_cast<std::uint8_t>(b)), a);
      }
    }
}

TEST(Galois, RowsMultipliedAtOnceAsOneByOne) {
  std::mt19937 random(3);
  std::uniform_int_distribution<int> byte(0, 255);
  // Counts such as 1 and 33 leave a remainder after steps of 16 or 32 bytes. The arrays must hold
  // at least 256 bytes for the last count.
  for (const std::size_t count : {1u, 16u, 32u, 33u, 64u, 256u})
    for (int trial = 0; trial < 50; ++trial) {
      std::array<std::uint8_t, kRow> row, before;
      for (std::size_t i = 0; i < kRow; ++i) {
        row[i] = static_cast<std::uint8_t>(byte(random));
        before[i] = static_cast<std::uint8_t>(byte(random));
      }
      const auto a = static_cast<std::uint8_t>(trial == 0 ? 0 : byte(random));
      auto fast = before, plain = before;
      multiply_add(a, row.data(), fast.data(), count);
      multiply_add_plainly(a, row.data(), plain.data(), count);
      // Compares whole arrays, so a write past `count` by one routine alone shows up too.
      ASSERT_EQ(fast, plain) << "count " << count << " a " << int(a);
      for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(plain[i], before[i] ^ slow_mul(a, row[i])) << i;
    }
}

TEST(Galois, RowsHoldThePowers) {
  for (const unsigned e : {0u, 1u, 7u, 254u})
    for (unsigned j = 0; j < 255; ++j) {
      std::uint8_t rising = 1, falling = 1;
      // Powers of 2 repeat after 255 steps, so exponents are taken modulo 255. With e = 7 and j =
      // 40 this is 287 % 255 = 32.
      for (unsigned k = 0; k < (j + 1) * e % 255; ++k) rising = slow_mul(rising, 2);
      // A negative exponent as a positive one: for e = 7 and j = 40, 280 % 255 = 25, and 2^230 is
      // the inverse of 2^25. The outer modulo turns 255 into 0.
      for (unsigned k = 0; k < (255 - e * j % 255) % 255; ++k) falling = slow_mul(falling, 2);
      ASSERT_EQ(syndrome_row(e)[j], rising) << e << " " << j;
      ASSERT_EQ(falling_row(e)[j], falling) << e << " " << j;
    }
}

}  // namespace
}  // namespace afsk_modem::galois
