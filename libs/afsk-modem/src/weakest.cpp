#include "weakest.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <limits>

namespace afsk_modem {
namespace {

typedef float Four __attribute__((vector_size(16)));
typedef std::int32_t FourInts __attribute__((vector_size(16)));

// The weakest held so far, in order, confidences apart from positions so that four are
// compared at once. Places past those held stay NaN, which compares false with anything.
struct Held {
  alignas(16) std::array<float, 68> confidence;
  std::array<std::uint32_t, 64> position;

  Held() { confidence.fill(std::numeric_limits<float>::quiet_NaN()); }

  // Where insertion puts `c` among the first n: after every one not stronger, all of them
  // counted without a branch (the comparisons are as good as random). A kept one past n that is
  // not NaN is stronger than `c` (the k-th weakest, when `c` is offered), so it counts nothing.
  unsigned place(float c, unsigned n) const {
    FourInts count = {};
    const Four limit = Four{} + c;
    for (unsigned i = 0; i < n; i += 4) {
      Four v;
      std::memcpy(&v, confidence.data() + i, sizeof v);
      count -= reinterpret_cast<FourInts>(v <= limit);
    }
    return static_cast<unsigned>(count[0] + count[1] + count[2] + count[3]);
  }

  // Puts `c` at its place among the first n, moving the stronger ones up by one.
  void insert(float c, std::size_t at, unsigned n) {
    const unsigned to = place(c, n);
    std::memmove(confidence.data() + to + 1, confidence.data() + to, (n - to) * sizeof(float));
    std::memmove(position.data() + to + 1, position.data() + to, (n - to) * sizeof(std::uint32_t));
    confidence[to] = c;
    position[to] = static_cast<std::uint32_t>(at);
  }
};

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

// While no NaN is held the picked stay in order, so counting the ones not stronger finds the
// place that the plain insertion walks to; and once k are held, most bits are stronger than the
// k-th weakest, so four at a time are compared with it and passed over together.
unsigned pick_weakest(const float* confidence, std::size_t count, unsigned k, Picked* out) {
  if (k == 0) return 0;
  if (k > 64) return pick_weakest_plainly(confidence, count, k, out);
  Held held;
  unsigned n = 0;
  std::size_t pos = 0;
  for (; pos < count && n < k; ++pos) {
    const float c = confidence[pos];
    if (c != c) return pick_weakest_plainly(confidence, count, k, out);
    held.insert(c, pos, n++);
  }
  if (n == k) {
    float weakest_kept = held.confidence[k - 1];
    const auto offer = [&](std::size_t at) {
      const float c = confidence[at];
      if (!(c < weakest_kept)) return;
      held.insert(c, at, k - 1);
      weakest_kept = held.confidence[k - 1];
    };
    for (; pos + 4 <= count; pos += 4) {
      Four c;
      std::memcpy(&c, confidence + pos, sizeof c);
      const Four limit = Four{} + weakest_kept;
      for (auto below = static_cast<unsigned>(__builtin_ia32_movmskps(reinterpret_cast<Four>(c < limit))); below != 0;
           below &= below - 1)
        offer(pos + static_cast<unsigned>(std::countr_zero(below)));
    }
    for (; pos < count; ++pos) offer(pos);
  }
  for (unsigned i = 0; i < n; ++i) out[i] = {held.confidence[i], held.position[i]};
  return n;
}

}  // namespace afsk_modem
