/*
 * Turns audio samples into key-down and key-up durations at one pitch. push() mixes each sample
 * down to zero frequency, smooths it with two low-passes in a row and hands the magnitude to
 * tick() once a millisecond. tick() keeps a ring of recent levels, takes the noise and tone levels
 * from its percentiles, and passes each finished state to the timing while emitting_ is set.
 * reset_at() has to give a pitch first, since tick() holds the key up without one.
 */
#include "cw/keyer.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "total_order.hpp"

namespace cw {
namespace {

constexpr double kTurn = 2 * std::numbers::pi;
constexpr double kCornerHz = 60;
constexpr double kTiny = 1e-30;

void flush_tiny(double& v) {
  if (std::abs(v) < kTiny) v = 0;
}

}  // namespace

CwKeyer::CwKeyer(double rate)
    : levels_(kLevels, 0.0f),
      rate_(rate),
      alpha_(1 - std::exp(-kTurn * kCornerHz / rate)),
      tick_len_(rate / 1000) {
  scratch_.reserve(kLevels);
}

void CwKeyer::push(double x, CwTiming& timing) {
  phase_ += step_;
  if (phase_ > kTurn) phase_ -= kTurn;
  const double s = std::sin(phase_);
  const double c = std::cos(phase_);
  i1_ += alpha_ * (x * c - i1_);
  q1_ += alpha_ * (-x * s - q1_);
  i2_ += alpha_ * (i1_ - i2_);
  q2_ += alpha_ * (q1_ - q2_);
  tick_phase_ += 1;
  if (tick_phase_ >= tick_len_) {
    // The remainder is carried over, so ticks keep to true milliseconds: at 44100 Hz a tick is
    // 44.1 samples, and about one tick in ten takes 45 samples instead of 44.
    tick_phase_ -= tick_len_;
    // No denormals carried through long silences.
    flush_tiny(i1_), flush_tiny(q1_), flush_tiny(i2_), flush_tiny(q2_);
    tick(std::sqrt(i2_ * i2_ + q2_ * q2_), timing);
  }
}

void CwKeyer::tick(double m, CwTiming& timing) {
  levels_[levels_at_] = static_cast<float>(m);
  levels_at_ = (levels_at_ + 1) % kLevels;
  levels_fill_ = std::min(levels_fill_ + 1, kLevels);

  if (++since_update_ >= kUpdateTicks && levels_fill_ >= kLevelsNeeded) {
    since_update_ = 0;
    scratch_.assign(levels_.begin(), levels_.begin() + static_cast<std::ptrdiff_t>(levels_fill_));
    const auto p90_at = scratch_.begin() + static_cast<std::ptrdiff_t>(levels_fill_ * 9 / 10);
    const auto p30_at = scratch_.begin() + static_cast<std::ptrdiff_t>(levels_fill_ * 3 / 10);
    const auto p10_at = scratch_.begin() + static_cast<std::ptrdiff_t>(levels_fill_ / 10);
    std::nth_element(scratch_.begin(), p90_at, scratch_.end(), TotalLess{});
    // Each search stays below the percentile just placed, because nth_element has already moved
    // the smaller levels there.
    std::nth_element(scratch_.begin(), p30_at, p90_at, TotalLess{});
    std::nth_element(scratch_.begin(), p10_at, p30_at, TotalLess{});
    low_ = *p30_at;
    quiet_ = *p10_at;
    const double p90 = *p90_at;
    high_ = std::isnan(p90) ? high_ * kDecay : std::max(high_ * kDecay, p90);
  }

  // Down at 55 % of the way from the noise to the tone, up again only below 40 %.
  bool down = false;
  if (pitch_ && high_ > 1e-5) {
    double noise = low_;
    // In slow Morse a long character can fill most of the window with tone, so that the 30th
    // percentile is tone as well; the gaps between its marks still show the noise level.
    if (!(high_ >= kContrast * low_) && low_ >= 0.5 * high_ && high_ >= kQuietContrast * quiet_) {
      noise = quiet_;
    }
    if (high_ >= kContrast * noise) {
      // With noise 0.1 and tone 1.1 the key goes down above 0.65 and stays down until the level is
      // 0.5 or less, so ripple between the two does not chop a mark.
      const double threshold = noise + (high_ - noise) * (key_down_ ? 0.4 : 0.55);
      down = m > threshold;
    }
  }
  if (down != key_down_) {
    if (emitting_) timing.add(key_down_, state_ms_);
    key_down_ = down;
    state_ms_ = 0;
  }
  state_ms_ += 1;
}

// An element in progress is dropped here, not sent to the timing; end_element() must run first to
// keep it.
void CwKeyer::reset_at(double pitch) {
  pitch_ = pitch;
  step_ = kTurn * pitch / rate_;
  levels_at_ = 0;
  levels_fill_ = 0;
  low_ = 0;
  quiet_ = 0;
  high_ = 0;
  key_down_ = false;
  state_ms_ = 0;
  tick_phase_ = 0;
  i1_ = q1_ = i2_ = q2_ = 0;
  phase_ = 0;
}

void CwKeyer::restart_keying() {
  // Keeps the pitch and the collected levels, and makes the percentiles due again on the next
  // tick.
  since_update_ = kUpdateTicks;
  key_down_ = false;
  state_ms_ = 0;
  tick_phase_ = 0;
  i1_ = q1_ = i2_ = q2_ = 0;
  phase_ = 0;
}

void CwKeyer::end_element(CwTiming& timing) {
  if (state_ms_ > 0) timing.add(key_down_, state_ms_);
  key_down_ = false;
  state_ms_ = 0;
}

}  // namespace cw
