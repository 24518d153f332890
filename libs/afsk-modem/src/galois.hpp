#pragma once
// Arithmetic in GF(2^8) with the polynomial x^8 + x^4 + x^3 + x^2 + 1 (0x11D), as FX.25's
// Reed-Solomon codes use it: single elements by logarithm tables, and whole rows at once.

#include <array>
#include <cstddef>
#include <cstdint>

namespace afsk_modem::galois {

// log[0] is 510, past every sum of two logarithms of non-zero values (at most 508), and exp is
// zero from there on: a product or quotient with 0 comes out 0 without a branch.
struct Field {
  std::array<std::uint8_t, 1021> exp{};  // doubled, so a sum of two logarithms needs no reduction
  std::array<unsigned, 256> log{};
};

constexpr Field make_field() {
  Field f;
  unsigned x = 1;
  for (unsigned i = 0; i < 255; ++i) {
    f.exp[i] = static_cast<std::uint8_t>(x);
    f.exp[i + 255] = static_cast<std::uint8_t>(x);
    f.log[x] = i;
    x <<= 1;
    if (x & 0x100) x ^= 0x11D;
  }
  f.log[0] = 510;
  return f;
}

inline constexpr Field kField = make_field();

constexpr std::uint8_t mul(std::uint8_t a, std::uint8_t b) { return kField.exp[kField.log[a] + kField.log[b]]; }
constexpr std::uint8_t div(std::uint8_t a, std::uint8_t b) {  // b != 0
  return kField.exp[kField.log[a] + 255 - kField.log[b]];
}
// α^e for any e >= 0.
constexpr std::uint8_t alpha(unsigned e) { return kField.exp[e % 255]; }

// The length of a row: a whole number of vector steps, one place for each power 0 .. 254.
inline constexpr std::size_t kRow = 256;

// acc[i] ^= a·row[i] for i < count (rounded up to 32; both hold that many bytes).
void multiply_add(std::uint8_t a, const std::uint8_t* row, std::uint8_t* acc, std::size_t count);
// The same one element at a time: the reference the vector form must match.
void multiply_add_plainly(std::uint8_t a, const std::uint8_t* row, std::uint8_t* acc, std::size_t count);

// Row e of the syndrome powers: row[j] = α^((j + 1)·e), e < 255.
const std::uint8_t* syndrome_row(unsigned e);
// Row i of the falling powers: row[x] = α^(-i·x), i < 255 (place 255 unused).
const std::uint8_t* falling_row(unsigned i);

}  // namespace afsk_modem::galois
