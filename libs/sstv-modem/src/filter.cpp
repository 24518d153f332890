#include "sstv_modem/filter.hpp"

#include <cmath>
#include <numbers>

namespace sstv_modem {

std::vector<float> low_pass(std::size_t count, double cutoff) {
  const std::size_t n = count | 1;
  const double m = static_cast<double>(n - 1);
  std::vector<float> taps(n);
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    double c = static_cast<double>(i) - m / 2;
    double h = c != 0 ? std::sin(2 * std::numbers::pi * cutoff * c) / (std::numbers::pi * c) : 2 * cutoff;
    double window = 0.54 - 0.46 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / m);
    taps[i] = static_cast<float>(h * window);
    sum += static_cast<double>(taps[i]);
  }
  for (float& t : taps) t = static_cast<float>(static_cast<double>(t) / sum);
  return taps;
}

std::uint64_t decimation_for(double rate) {
  double d = std::round(rate / 12000.0);
  if (!(d >= 1)) return 1;
  if (d >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(d);
}

FirDecimator::FirDecimator(std::uint32_t rate, double cutoff_hz)
    : taps_(low_pass(33, cutoff_hz / rate)),
      history_(taps_.size(), 0.0f),
      factor_(decimation_for(rate)),
      out_rate_(static_cast<double>(rate) / static_cast<double>(factor_)) {}

std::optional<float> FirDecimator::push(float sample) {
  const std::size_t len = history_.size();
  history_[position_] = sample;
  if (++position_ == len) position_ = 0;
  if (++phase_ < factor_) return std::nullopt;
  phase_ = 0;
  // `position_` is now the oldest sample: it meets the last tap.
  float y = 0;
  for (std::size_t k = 0; k < len; ++k) {
    std::size_t at = position_ + k;
    if (at >= len) at -= len;
    y += taps_[len - 1 - k] * history_[at];
  }
  return y;
}

}  // namespace sstv_modem
