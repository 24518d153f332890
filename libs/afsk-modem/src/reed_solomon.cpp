#include "afsk_modem/reed_solomon.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "fatal/fatal.hpp"
#include "galois.hpp"

namespace afsk_modem {
namespace {

using galois::alpha;
using galois::div;
using galois::mul;

// Value of `poly` (lowest power first, `count` coefficients) at x.
std::uint8_t evaluate(const std::uint8_t* poly, unsigned count, std::uint8_t x) {
  std::uint8_t sum = 0;
  for (unsigned i = count; i-- > 0;) sum = static_cast<std::uint8_t>(mul(sum, x) ^ poly[i]);
  return sum;
}

// Where block byte p sits in the full 255-symbol codeword: the first `top` bytes at the highest
// powers, the rest at the lowest (top = 0: the leading zeros are what was left out).
inline unsigned exponent(unsigned p, unsigned n, unsigned top) { return p < top ? 254 - p : n - 1 - p; }

// S_j = c(α^(j+1)) for the codeword c the block stands for; true when any is non-zero. Byte by
// byte rather than by Horner's rule, so zero bytes cost nothing and the syndromes accumulate
// independently.
// Adds to the r syndromes what the non-zero byte `value` contributes at exponent e: value times
// the powers α^((j+1)·e), a whole row at once (s holds galois::kRow bytes).
inline void add_syndromes(std::uint8_t value, unsigned e, unsigned r, std::uint8_t* s) {
  galois::multiply_add(value, galois::syndrome_row(e), s, r);
}

bool any_syndrome(unsigned r, const std::uint8_t* s) {
  bool any = false;
  for (unsigned j = 0; j < r; ++j) any = any || s[j] != 0;
  return any;
}

bool syndromes(std::span<const std::uint8_t> block, unsigned top, unsigned r, std::uint8_t* s) {
  std::array<std::uint8_t, galois::kRow> sum{};
  const unsigned n = static_cast<unsigned>(block.size());
  for (unsigned p = 0; p < n; ++p)
    if (block[p] != 0) add_syndromes(block[p], exponent(p, n, top), r, sum.data());
  std::copy_n(sum.begin(), r, s);
  return any_syndrome(r, s);
}

}  // namespace

ReedSolomon::ReedSolomon(unsigned check_bytes) : r_(check_bytes) {
  if (check_bytes < 2 || check_bytes > 254 || check_bytes % 2 != 0) fatal::end("check bytes must be even, 2..254");
  generator_ = {1};
  for (unsigned i = 1; i <= r_; ++i) {
    const std::uint8_t a = alpha(i);
    std::vector<std::uint8_t> next(generator_.size() + 1, 0);
    for (std::size_t j = 0; j < generator_.size(); ++j) {
      next[j] ^= generator_[j];
      next[j + 1] ^= mul(a, generator_[j]);
    }
    generator_ = std::move(next);
  }
}

void ReedSolomon::encode(std::span<const std::uint8_t> data, std::span<std::uint8_t> check) const {
  std::array<std::uint8_t, 255> reg{};
  for (std::uint8_t d : data) {
    const std::uint8_t feedback = d ^ reg[0];
    for (unsigned j = 0; j + 1 < r_; ++j) reg[j] = reg[j + 1] ^ mul(feedback, generator_[j + 1]);
    reg[r_ - 1] = mul(feedback, generator_[r_]);
  }
  for (unsigned j = 0; j < r_ && j < check.size(); ++j) check[j] = reg[j];
}

std::optional<unsigned> ReedSolomon::decode(std::span<std::uint8_t> block, std::span<const unsigned> erasures) const {
  return decode_at(block, 0, erasures, syndromes_with_fill(block, 0));
}

std::optional<unsigned> ReedSolomon::decode_with_fill(std::span<std::uint8_t> block, unsigned data_bytes,
                                                      std::span<const unsigned> erasures) const {
  return decode_at(block, data_bytes, erasures, syndromes_with_fill(block, data_bytes));
}

std::optional<unsigned> ReedSolomon::decode_with_fill(std::span<std::uint8_t> block, unsigned data_bytes,
                                                      std::span<const unsigned> erasures, const Syndromes& received) const {
  return decode_at(block, data_bytes, erasures, received);
}

void ReedSolomon::check_size(std::size_t n) const {
  if (n < r_ + 1 || n > 255) fatal::end(fmt::format("a block is {}..255 bytes", r_ + 1));
}

ReedSolomon::Syndromes ReedSolomon::syndromes_with_fill(std::span<const std::uint8_t> block, unsigned data_bytes) const {
  check_size(block.size());
  Syndromes s;
  s.any = syndromes(block, data_bytes, r_, s.value.data());
  return s;
}

std::optional<unsigned> ReedSolomon::decode_at(std::span<std::uint8_t> block, unsigned top,
                                               std::span<const unsigned> erasures, const Syndromes& received) const {
  const unsigned n = static_cast<unsigned>(block.size());
  const unsigned r = r_;
  check_size(n);
  if (erasures.size() > r) fatal::end(fmt::format("at most {} erasures", r));

  if (!received.any) return 0u;
  std::array<std::uint8_t, 256> s{};
  std::copy_n(received.value.begin(), r, s.begin());

  // Erasure locator: the product of (1 + X_p·x), X_p = α^(n-1-p); lowest power first.
  std::array<std::uint8_t, 256> lambda{};
  lambda[0] = 1;
  const unsigned e = static_cast<unsigned>(erasures.size());
  for (unsigned count = 0; count < e; ++count) {
    const std::uint8_t x = alpha(exponent(erasures[count], n, top));
    for (unsigned i = count + 1; i > 0; --i) lambda[i] ^= mul(x, lambda[i - 1]);
  }

  // Berlekamp-Massey from the erasure locator over the remaining syndromes. At step k neither
  // Λ nor B has a power above k - 1 (the erasure locator has e, and each step adds at most
  // one), so the steps stop at power k: every coefficient above is zero, in t too.
  std::array<std::uint8_t, 256> b = lambda, t{};
  unsigned el = e;
  for (unsigned k = e + 1; k <= r; ++k) {
    std::uint8_t discrepancy = 0;
    for (unsigned i = 0; i < k; ++i) discrepancy ^= mul(lambda[i], s[k - 1 - i]);
    if (discrepancy == 0) {
      for (unsigned i = k; i > 0; --i) b[i] = b[i - 1];
      b[0] = 0;
      continue;
    }
    t[0] = lambda[0];
    for (unsigned i = 1; i <= k; ++i) t[i] = lambda[i] ^ mul(discrepancy, b[i - 1]);
    if (2 * el <= k + e - 1) {
      el = k + e - el;
      for (unsigned i = 0; i <= k; ++i) b[i] = div(lambda[i], discrepancy);
    } else {
      for (unsigned i = k; i > 0; --i) b[i] = b[i - 1];
      b[0] = 0;
    }
    std::copy_n(t.begin(), k + 1, lambda.begin());
  }
  if (2 * el > r + e) return std::nullopt;
  unsigned degree = 0;
  for (unsigned i = 0; i <= r; ++i)
    if (lambda[i] != 0) degree = i;
  if (degree != el) return std::nullopt;

  // Chien search: p is a location when Λ(X_p^-1) = 0, X_p = α^ex. Λ is evaluated at every
  // α^-ex at once, a row of falling powers per coefficient.
  std::array<std::uint8_t, galois::kRow> at;
  at.fill(lambda[0]);
  for (unsigned i = 1; i <= degree; ++i)
    if (lambda[i] != 0) galois::multiply_add(lambda[i], galois::falling_row(i), at.data(), galois::kRow);
  std::array<unsigned, 255> where{};
  std::array<std::uint8_t, 255> inverse{};
  unsigned found = 0;
  for (unsigned p = 0; p < n; ++p) {
    const unsigned ex = exponent(p, n, top);
    if (at[ex] != 0) continue;
    where[found] = p;
    inverse[found] = alpha(255 - ex);
    // Λ has degree el and the positions stand for distinct field elements, so there are no
    // more roots to find.
    if (++found == el) break;
  }
  if (found != el) return std::nullopt;

  // Forney: Ω = S·Λ mod x^r; the value at X is Ω(X^-1) / Λ'(X^-1).
  std::array<std::uint8_t, 256> omega{};
  for (unsigned i = 0; i < r; ++i) {
    std::uint8_t sum = 0;
    for (unsigned j = 0; j <= i && j <= degree; ++j) sum ^= mul(lambda[j], s[i - j]);
    omega[i] = sum;
  }
  std::array<std::uint8_t, 256> derivative{};  // Λ' keeps the odd-power terms, one power lower
  for (unsigned i = 1; i <= degree; i += 2) derivative[i - 1] = lambda[i];
  unsigned changed = 0;
  for (unsigned f = 0; f < found; ++f) {
    const std::uint8_t num = evaluate(omega.data(), r, inverse[f]);
    const std::uint8_t den = evaluate(derivative.data(), degree, inverse[f]);
    if (den == 0) return std::nullopt;
    const std::uint8_t value = div(num, den);
    block[where[f]] ^= value;
    if (value != 0) {
      ++changed;
      // The syndromes are linear in the block: the corrected block's are the received
      // block's plus those of the corrections alone.
      add_syndromes(value, exponent(where[f], n, top), r, s.data());
    }
  }

  if (any_syndrome(r, s.data())) return std::nullopt;
  return changed;
}

}  // namespace afsk_modem
