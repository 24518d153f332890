/*
 * Designs the taps once, then convolves the ring of recent samples only when push completes a
 * group of factor_ inputs, so dropped outputs cost no filtering.
 */
#include "sstv_modem/cw/decimator.hpp"

#include <cmath>
#include <numbers>

#include "counts.hpp"

namespace sstv_modem::cw {

std::vector<float> low_pass(std::size_t count, double cutoff) {
  // Odd, so a middle tap has c exactly 0, where the sinc takes its limit, 2 * cutoff.
  const std::size_t n = count | 1;
  const double m = static_cast<double>(n - 1);
  std::vector<float> taps(n);
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double c = static_cast<double>(i) - m / 2;
    const double h = c != 0 ? std::sin(2 * std::numbers::pi * cutoff * c) / (std::numbers::pi * c)
                            : 2 * cutoff;
    const double window = 0.54 - 0.46 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / m);
    taps[i] = static_cast<float>(h * window);
    sum += h * window;
  }
  for (auto& tap : taps) tap = static_cast<float>(static_cast<double>(tap) / sum);
  return taps;
}

// At 44100 Hz the ratio 3.675 rounds to 4, so the output runs at 11025 Hz.
Decimator::Decimator(std::uint32_t rate, double cutoff_hz)
    : taps_(low_pass(33, cutoff_hz / rate)),
      history_(taps_.size(), 0.0f),
      factor_(std::max<std::uint64_t>(1, round_count(rate / 12000.0))),
      out_rate_(rate / static_cast<double>(factor_)) {}

float Decimator::output() const {
  // The oldest held sample meets the last tap, the newest the first.
  const std::size_t length = taps_.size();
  float y = 0;
  // push has already advanced position_, so it marks the oldest sample, the next to be
  // overwritten.
  std::size_t at = position_;
  for (std::size_t k = 0; k < length; ++k) {
    y += taps_[length - 1 - k] * history_[at];
    if (++at == length) at = 0;
  }
  return y;
}

}  // namespace sstv_modem::cw
