/*
 * Multiplies a row of GF(2^8) elements by one factor and adds it to an accumulator, and serves
 * rows of powers of α from tables. multiply_add chooses once, by the processor, between the AVX2
 * and the bytewise form. The tables are built on first use and then kept, so the returned row
 * pointers stay valid.
 */
#include "galois.hpp"

#include <immintrin.h>

#include <memory>

namespace afsk_modem::galois {
namespace {

// a·x for the low and the high nibble of x, so that a whole row is multiplied by a with two
// byte shuffles per vector.
struct Nibbles {
  // _mm_load_si128 faults on an address that is not a multiple of 16.
  alignas(16) std::array<std::uint8_t, 16> low;
  alignas(16) std::array<std::uint8_t, 16> high;
};
constexpr std::array<Nibbles, 256> make_nibbles() {
  std::array<Nibbles, 256> t{};
  for (unsigned a = 0; a < 256; ++a)
    for (unsigned x = 0; x < 16; ++x) {
      t[a].low[x] = mul(static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(x));
      t[a].high[x] = mul(static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(x << 4));
    }
  return t;
}
constexpr std::array<Nibbles, 256> kNibbles = make_nibbles();

__attribute__((target("avx2"))) void multiply_add_avx2(std::uint8_t a, const std::uint8_t* row, std::uint8_t* acc,
                                                        std::size_t count) {
  // The shuffle looks up within each 128-bit half separately, so both halves need the table.
  const __m256i low = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(kNibbles[a].low.data())));
  const __m256i high = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(kNibbles[a].high.data())));
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  for (std::size_t i = 0; i < count; i += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i));
    // Multiplication distributes over XOR: for x = 0x53 the product is a·0x03 ^ a·0x50. The shift
    // works on 16-bit units and pulls in bits of the neighbouring byte, which the mask removes.
    const __m256i product = _mm256_xor_si256(_mm256_shuffle_epi8(low, _mm256_and_si256(x, nibble)),
                                             _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble)));
    __m256i* out = reinterpret_cast<__m256i*>(acc + i);
    _mm256_storeu_si256(out, _mm256_xor_si256(_mm256_loadu_si256(out), product));
  }
}

// kRow bytes per row, 255 rows, made on first use.
template <class Entry>
const std::uint8_t* table_row(unsigned index, Entry entry) {
  // Each caller passes its own lambda type, so each gets its own instantiation and table.
  static const std::unique_ptr<std::uint8_t[]> table = [&] {
    auto t = std::make_unique<std::uint8_t[]>(255 * kRow);
    for (unsigned r = 0; r < 255; ++r)
      for (unsigned c = 0; c < kRow; ++c) t[r * kRow + c] = entry(r, c);
    return t;
  }();
  return table.get() + index * kRow;
}

}  // namespace

void multiply_add_plainly(std::uint8_t a, const std::uint8_t* row, std::uint8_t* acc, std::size_t count) {
  // Rounds up as the vector form does: a count of 33 processes 64 bytes.
  for (std::size_t i = 0; i < (count + 31) / 32 * 32; ++i) acc[i] ^= mul(a, row[i]);
}

void multiply_add(std::uint8_t a, const std::uint8_t* row, std::uint8_t* acc, std::size_t count) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  (avx2 ? multiply_add_avx2 : multiply_add_plainly)(a, row, acc, count);
}

const std::uint8_t* syndrome_row(unsigned e) {
  return table_row(e, [](unsigned row, unsigned j) { return alpha((j + 1) * row % 255); });
}

const std::uint8_t* falling_row(unsigned i) {
  // Adding 255 keeps the exponent from going negative: row 2, x 3 gives α^249, which equals α^-6.
  return table_row(i, [](unsigned row, unsigned x) { return alpha(255 - row * x % 255); });
}

}  // namespace afsk_modem::galois
