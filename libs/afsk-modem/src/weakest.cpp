#include "weakest.hpp"

#include <bit>
#include <cstring>

namespace afsk_modem {
namespace {

// The first of out[0 .. n) stronger than `c`: where insertion puts `c`, after its equals. The
// halving picks its side without a branch, as the comparisons are as good as random.
unsigned insertion_place(const Picked* out, unsigned n, float c) {
  if (n == 0) return 0;
  const Picked* base = out;
  while (n > 1) {
    const unsigned half = n / 2;
    base = base[half].confidence > c ? base : base + half;
    n -= half;
  }
  return static_cast<unsigned>(base - out) + (base->confidence > c ? 0u : 1u);
}

// Puts `c` at `at` among the first `n` held, moving the stronger ones up by one.
void insert(Picked* out, unsigned n, unsigned at, float c, std::size_t position) {
  std::memmove(out + at + 1, out + at, (n - at) * sizeof(Picked));
  out[at] = {c, static_cast<std::uint32_t>(position)};
}

}  // namespace

unsigned pick_weakest_plainly(const float* confidence, std::size_t count, unsigned k, Picked* out) {
  unsigned held = 0;
  for (std::uint32_t pos = 0; pos < count; ++pos) {
    const float c = confidence[pos];
    if (held == k && !(c < out[held - 1].confidence)) continue;
    unsigned at = held == k ? held - 1 : held;
    while (at > 0 && out[at - 1].confidence > c) {
      out[at] = out[at - 1];
      --at;
    }
    out[at] = {c, pos};
    if (held < k) ++held;
  }
  return held;
}

// While no NaN is held the picked stay in order, so a binary search finds the place that the
// plain insertion walks to; and once k are held, most bits are stronger than the k-th weakest,
// so four at a time are compared with it and passed over together.
unsigned pick_weakest(const float* confidence, std::size_t count, unsigned k, Picked* out) {
  if (k == 0) return 0;
  unsigned held = 0;
  std::size_t pos = 0;
  for (; pos < count && held < k; ++pos) {
    const float c = confidence[pos];
    if (c != c) return pick_weakest_plainly(confidence, count, k, out);
    insert(out, held, insertion_place(out, held, c), c, pos);
    ++held;
  }
  if (held < k) return held;

  float weakest_kept = out[k - 1].confidence;
  const auto offer = [&](std::size_t at) {
    const float c = confidence[at];
    if (!(c < weakest_kept)) return;
    insert(out, k - 1, insertion_place(out, k - 1, c), c, at);
    weakest_kept = out[k - 1].confidence;
  };
  typedef float Four __attribute__((vector_size(16)));
  for (; pos + 4 <= count; pos += 4) {
    Four c;
    std::memcpy(&c, confidence + pos, sizeof c);
    const Four limit = Four{} + weakest_kept;
    for (auto below = static_cast<unsigned>(__builtin_ia32_movmskps(reinterpret_cast<Four>(c < limit))); below != 0;
         below &= below - 1)
      offer(pos + static_cast<unsigned>(std::countr_zero(below)));
  }
  for (; pos < count; ++pos) offer(pos);
  return k;
}

}  // namespace afsk_modem
