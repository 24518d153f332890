/*
 * Measures the frequency of a tone over time. Each sample is mixed with a 1700 Hz oscillator into
 * an I/Q pair and stored; once per decimation_ samples both histories are low-pass filtered, and
 * the angle turned since the previous output gives the frequency.
 */
#include "sstv_modem/fm.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "sstv_modem/filter.hpp"

namespace sstv_modem {
namespace {

constexpr double kCentreHz = 1700;

std::size_t tap_count_for(double rate) {
  // 48000 Hz gives 105.6, rounded to 106, which low_pass() raises to 107.
  double n = std::round(3.3 * rate / 1500.0);  // kFmFilterMs long
  if (!(n >= 10)) return 9;
  if (n >= 1e18) return static_cast<std::size_t>(1e18);
  return static_cast<std::size_t>(n);
}

}  // namespace

// Later initialisers read taps_, decimation_ and fs_, so these must be declared ahead of the
// members that use them.
FmDemodulator::FmDemodulator(double rate)
    : taps_(low_pass(tap_count_for(rate), kFmCutoffHz / rate)),
      i_history_(2 * taps_.size(), 0.0f),
      q_history_(2 * taps_.size(), 0.0f),
      decimation_(decimation_for(rate)),
      fs_(rate / static_cast<double>(decimation_)),
      step_cos_(std::cos(2 * std::numbers::pi * kCentreHz / rate)),
      step_sin_(std::sin(2 * std::numbers::pi * kCentreHz / rate)),
      scale_(fs_ / (2 * std::numbers::pi)) {}

std::optional<FmOutput> FmDemodulator::push(float sample) {
  const std::size_t n = taps_.size();
  const double x = sample;
  const auto i = static_cast<float>(osc_cos_ * x);
  const auto q = static_cast<float>(-x * osc_sin_);
  // Each value is stored twice, n apart, so the n values from position_ on are always one unbroken
  // window, oldest first.
  i_history_[position_] = i_history_[position_ + n] = i;
  q_history_[position_] = q_history_[position_ + n] = q;
  if (++position_ == n) position_ = 0;

  // Turns the oscillator by one fixed step, which avoids a sine and cosine per sample. Rounding
  // slowly changes its length, hence the periodic rescaling below.
  const double c = osc_cos_ * step_cos_ - osc_sin_ * step_sin_;
  const double s = osc_sin_ * step_cos_ + osc_cos_ * step_sin_;
  osc_cos_ = c;
  osc_sin_ = s;
  if (++renormalise_ == 4096) {
    const double norm = std::sqrt(c * c + s * s);
    osc_cos_ /= norm;
    osc_sin_ /= norm;
    renormalise_ = 0;
  }

  if (++phase_ < decimation_) return std::nullopt;
  phase_ = 0;
  const float* ih = i_history_.data() + position_;
  const float* qh = q_history_.data() + position_;
  double fi = 0, fq = 0;
  for (std::size_t k = 0; k < n; ++k) {
    fi += static_cast<double>(taps_[k] * ih[k]);
    fq += static_cast<double>(taps_[k] * qh[k]);
  }
  // The angle from the previous pair to this one. With fs_ at 12000, a 1900 Hz tone turns 0.105
  // radians per output, which scale_ makes 200 Hz above the centre.
  const double turned = std::atan2(prev_i_ * fq - prev_q_ * fi, prev_i_ * fi + prev_q_ * fq);
  const double hz = std::clamp(turned * scale_ + kCentreHz, 750.0, 2650.0);
  prev_i_ = fi;
  prev_q_ = fq;
  return FmOutput{static_cast<float>(hz), static_cast<float>(fi), static_cast<float>(fq)};
}

}  // namespace sstv_modem
