#pragma once
// Continuous-phase AFSK of NRZI line levels, with 2 ms raised-cosine ramps at both ends.

#include <cstdint>
#include <span>
#include <vector>

#include "afsk_modem/mode.hpp"

namespace afsk_modem {

// Mono samples at `rate` Hz: mark for level 1, space for level 0, `rate / baud` samples per
// bit (fractional), the phase running on across bits. The first and last samples are 0.
std::vector<float> modulate(std::span<const std::uint8_t> levels, std::uint32_t rate, double baud, double mark,
                            double space, double amplitude);

inline std::vector<float> modulate(std::span<const std::uint8_t> levels, std::uint32_t rate, const ModeParams& mode,
                                   double amplitude) {
  return modulate(levels, rate, mode.baud, mode.mark_hz, mode.space_hz, amplitude);
}

}  // namespace afsk_modem
