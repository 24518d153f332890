/*
 * Designs windowed-sinc FIR filters, with cutoffs given as fractions of the sample rate. A
 * band-pass is the difference of two low-passes of equal length, rescaled to unit gain mid-band.
 */
#include "afsk_modem/filter.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace afsk_modem::filter {

std::vector<float> low_pass(unsigned taps, double cutoff) {
  // The length is always odd, giving a centre tap: 8 or 9 taps both give n = 9 and m = 8.
  const unsigned n = taps | 1u;
  const unsigned m = taps & ~1u;
  std::vector<double> h(n);
  double sum = 0.0;
  for (unsigned i = 0; i < n; ++i) {
    double c = static_cast<double>(i) - static_cast<double>(m) / 2.0;
    // The centre takes the limit value, as the formula would be 0/0 there.
    double sinc = c == 0.0 ? 2.0 * cutoff : std::sin(2.0 * std::numbers::pi * cutoff * c) / (std::numbers::pi * c);
    // A single tap has no window to speak of.
    double w = m == 0 ? 1.0 : 0.54 - 0.46 * std::cos(2.0 * std::numbers::pi * i / m);
    h[i] = sinc * w;
    sum += h[i];
  }
  std::vector<float> out(n);
  // Dividing by the sum makes the gain at DC 1.
  for (unsigned i = 0; i < n; ++i) out[i] = static_cast<float>(h[i] / sum);
  return out;
}

std::vector<float> band_pass(unsigned taps, double low, double high) {
  std::vector<float> hi = low_pass(taps, high);
  std::vector<float> lo = low_pass(taps, low);
  const std::size_t len = std::min(hi.size(), lo.size());
  std::vector<float> out(len);
  for (std::size_t i = 0; i < len; ++i) out[i] = hi[i] - lo[i];
  const double centre = 2.0 * std::numbers::pi * (low + high) / 2.0;
  double gain = 0.0;
  for (std::size_t i = 0; i < len; ++i)
    gain += static_cast<double>(out[i]) * std::cos((static_cast<double>(i) - (static_cast<double>(len) - 1.0) / 2.0) * centre);
  // With low equal to high the taps cancel and the gain is 0; they are then left unscaled.
  if (gain > 1e-9)
    for (float& c : out) c = static_cast<float>(static_cast<double>(c) / gain);
  return out;
}

}  // namespace afsk_modem::filter
