/*
 * Designs low-pass filters, chooses how far to reduce a sample rate, and applies both in a
 * decimator that filters over a ring of recent samples.
 */
#include "sstv_modem/filter.hpp"

#include <cmath>
#include <numbers>

#include <fmt/format.h>

namespace sstv_modem {

// Builds a Hamming-windowed sinc; cutoff is a fraction of the sample rate. An even count is raised
// by one, 32 to 33, so that there is a centre tap. At least two must be asked for, as a single tap
// would make m zero in the window.
std::vector<float> low_pass(std::size_t count, double cutoff, TapSum tap_sum) {
  const std::size_t n = count | 1;
  const double m = static_cast<double>(n - 1);
  std::vector<float> taps(n);
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    double c = static_cast<double>(i) - m / 2;
    // At the centre the quotient would be 0/0; 2 * cutoff is its limit.
    double h = c != 0 ? std::sin(2 * std::numbers::pi * cutoff * c) / (std::numbers::pi * c) : 2 * cutoff;
    double window = 0.54 - 0.46 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / m);
    taps[i] = static_cast<float>(h * window);
    sum += tap_sum == TapSum::Exact ? h * window : static_cast<double>(taps[i]);
  }
  // Dividing by the sum gives a constant input unit gain.
  for (float& t : taps) t = static_cast<float>(static_cast<double>(t) / sum);
  return taps;
}

std::uint64_t decimation_for(double rate) {
  double d = std::round(rate / 12000.0);
  // Written negated so that not-a-number also gives 1, as do rates below 6000. 48000 gives 4, and
  // 44100 rounds from 3.675 to 4.
  if (!(d >= 1)) return 1;
  if (d >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(d);
}

std::expected<void, std::string> check_input_rate(double rate) {
  // Not-a-number fails both comparisons and is refused.
  if (rate >= kMinInputRate && rate <= kMaxInputRate) return {};
  return std::unexpected(fmt::format("sample rate {} Hz is outside {}..{} Hz", rate, kMinInputRate, kMaxInputRate));
}

FirDecimator::FirDecimator(std::uint32_t rate, double cutoff_hz, TapSum sum)
    : taps_(low_pass(33, cutoff_hz / rate, sum)),
      history_(taps_.size(), 0.0f),
      factor_(decimation_for(rate)),
      out_rate_(static_cast<double>(rate) / static_cast<double>(factor_)) {}

float FirDecimator::output() const {
  // `position_` is the oldest sample: it meets the last tap, the newest the first.
  const std::size_t len = history_.size();
  float y = 0;
  std::size_t at = position_;
  for (std::size_t k = 0; k < len; ++k) {
    y += taps_[len - 1 - k] * history_[at];
    if (++at == len) at = 0;
  }
  return y;
}

}  // namespace sstv_modem
