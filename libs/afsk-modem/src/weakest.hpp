#pragma once
// The weakest bits of a frame, where the repair search starts.

#include <cstddef>
#include <cstdint>

namespace afsk_modem {

struct Picked {
  float confidence;
  std::uint32_t position;
};

// The `k` (at most 64) smallest of confidence[0 .. count) (all when there are fewer) into `out`,
// weakest first and earlier first among equals; returns how many. Comparisons are those of the
// plain insertion below, NaN included (a NaN is taken only while fewer than `k` are held, and
// stays where it was put).
unsigned pick_weakest(const float* confidence, std::size_t count, unsigned k, Picked* out);

// The same, one bit after another by insertion: slower, and the reference for any input.
unsigned pick_weakest_plainly(const float* confidence, std::size_t count, unsigned k, Picked* out);

}  // namespace afsk_modem
