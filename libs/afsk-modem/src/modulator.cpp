/*
 * Renders line levels as a two-tone signal with continuous phase, one tone per level, and fades
 * both ends of the burst.
 */
#include "afsk_modem/modulator.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace afsk_modem {

std::vector<float> modulate(std::span<const std::uint8_t> levels, std::uint32_t rate, double baud, double mark,
                            double space, double amplitude) {
  const double per_bit = static_cast<double>(rate) / baud;
  // At 44100 Hz and 1200 baud a bit lasts 36.75 samples, so 10 bits give 367.5, rounded up to 368.
  const double total = std::ceil(static_cast<double>(levels.size()) * per_bit);
  std::uint64_t n = 0;
  if (total >= 18446744073709551616.0) n = std::numeric_limits<std::uint64_t>::max();
  else if (total > 0.0) n = static_cast<std::uint64_t>(total);
  if (levels.empty()) n = 0;

  std::vector<float> out(static_cast<std::size_t>(n));
  constexpr double kTwoPi = 2.0 * std::numbers::pi;
  const double mark_step = kTwoPi * mark / static_cast<double>(rate);
  const double space_step = kTwoPi * space / static_cast<double>(rate);
  const double tick = 1.0 / per_bit;
  // Wraps around when there are no levels, but then out is empty and the loop does not run.
  const std::size_t last = levels.size() - 1;
  double phase = 0.0, clock = 0.0;
  std::size_t j = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<float>(std::sin(phase) * amplitude);
    // Only the step changes with the level, never the phase itself, so the wave has no jumps
    // between tones.
    phase += levels[j] ? mark_step : space_step;
    if (phase >= kTwoPi) phase -= kTwoPi;
    clock += tick;
    if (clock >= 1.0) {
      j = std::min(j + 1, last);
      // Keeping the remainder stops fractional bit lengths from adding up to a drift.
      clock -= 1.0;
    }
  }

  // The fade lasts 2 ms, 96 samples at 48000 Hz, and at most half the burst, so that the two ramps
  // do not overlap.
  const std::size_t ramp = std::min<std::size_t>(static_cast<std::uint64_t>(rate) * 2 / 1000, out.size() / 2);
  for (std::size_t m = 0; m < ramp; ++m) {
    const float w = static_cast<float>(0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(m) / static_cast<double>(ramp)));
    out[m] *= w;
    out[out.size() - 1 - m] *= w;
  }
  return out;
}

}  // namespace afsk_modem
