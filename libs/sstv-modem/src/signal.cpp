/*
 * Holds a moving stretch of demodulated signal and measures mean frequency, sync content and tone
 * power between two positions. Positions are absolute and may be fractional; origin_ is that of
 * the first sample held, so they keep their meaning after discard drops old samples. append keeps
 * the raw outputs and lets store build running sums, so mean and sync_sum cost the same for any
 * length. retune rebuilds the values and sums from the raw frequencies.
 */
#include "sstv_modem/signal.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

namespace sstv_modem {
namespace {

constexpr std::size_t kInitial = 65536;
constexpr std::int64_t kDiscardStep = 32768;

// Full weight up to 1200 Hz, none from 1450 Hz, and a straight slope between: 1325 Hz counts as
// half.
float sync_weight(float v) { return std::clamp((1450.0f - v) / 250.0f, 0.0f, 1.0f); }

// floor(x) as an unsigned index, saturating; not-a-number gives 0.
std::size_t index_of(double x) {
  if (!(x > 0)) return 0;
  if (x >= 1.8e19) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(x);
}

}  // namespace

// The sums have one entry more than the samples: entry k is the total of the samples before k, and
// entry 0 is zero.
Signal::Signal()
    : freq_(kInitial), i_(kInitial), q_(kInitial), values_(kInitial), value_sums_(kInitial + 1), sync_sums_(kInitial + 1) {}

void Signal::append(const std::vector<FmOutput>& outputs) {
  const std::size_t n = outputs.size();
  if (count_ + n >= freq_.size()) {
    std::size_t length = std::max(2 * freq_.size(), count_ + n + 1);
    for (auto* list : {&freq_, &i_, &q_, &values_}) list->resize(length);
    value_sums_.resize(length + 1);
    sync_sums_.resize(length + 1);
  }
  for (const FmOutput& o : outputs) {
    freq_[count_] = o.frequency;
    i_[count_] = o.i;
    q_[count_] = o.q;
    store(count_);
    ++count_;
  }
}

// Builds on the sum at k, so samples have to be stored in rising order without gaps.
void Signal::store(std::size_t k) {
  float v = tuned_ ? static_cast<float>(std::clamp(static_cast<double>(freq_[k]) - offset_, 1000.0, 2400.0)) : freq_[k];
  values_[k] = v;
  value_sums_[k + 1] = value_sums_[k] + v;
  sync_sums_[k + 1] = sync_sums_[k] + sync_weight(v);
}

void Signal::retune(double offset, bool tuned) {
  if (offset == offset_ && tuned == tuned_) return;
  offset_ = offset;
  tuned_ = tuned;
  for (std::size_t k = 0; k < count_; ++k) store(k);
}

// Total up to x, counting a part of the sample that x falls in: 2.25 samples past the origin gives
// sums[2] plus a quarter of sample 2. Positions outside the held stretch are moved to its nearest
// end.
double Signal::cumulative(const std::vector<double>& sums, bool sync, double x) const {
  const double local = std::min(static_cast<double>(count_), std::max(0.0, x - static_cast<double>(origin_)));
  const std::size_t k = index_of(local);
  if (k >= count_) return sums[count_];
  const float per_sample = sync ? sync_weight(values_[k]) : values_[k];
  return sums[k] + (local - static_cast<double>(k)) * per_sample;
}

double Signal::mean(double a, double b) const {
  // An empty or reversed range would divide by zero or less, so it gives the single sample at a,
  // or the nearest one held.
  if (b - a < 1e-9) {
    if (std::isnan(a) || count_ == 0) return 0;
    double j = std::floor(a - static_cast<double>(origin_));
    return values_[static_cast<std::size_t>(std::clamp(j, 0.0, static_cast<double>(count_ - 1)))];
  }
  return (cumulative(value_sums_, false, b) - cumulative(value_sums_, false, a)) / (b - a);
}

double Signal::sync_sum(double a, double b) const {
  return cumulative(sync_sums_, true, b) - cumulative(sync_sums_, true, a);
}

double Signal::tone_power(double a, double b, double hz, double per_ms) const {
  const double o = static_cast<double>(origin_);
  const std::size_t i0 = std::min(count_, index_of(std::floor(std::max(0.0, a - o))));
  const std::size_t i1 = std::min(count_, index_of(std::floor(std::max(0.0, b - o))));
  if (i0 >= i1) return 0;
  // The I/Q samples are centred on 1700 Hz, so a tone at hz turns at hz - 1700. Turning it back by
  // that much per sample makes it add up in step while other tones largely cancel.
  const double theta = -2 * std::numbers::pi * (hz - 1700) / (1000 * per_ms);
  const std::complex<double> step = std::polar(1.0, theta);
  std::complex<double> phasor = 1, sum = 0;
  for (std::size_t n = i0; n < i1; ++n) {
    sum += std::complex<double>(i_[n], q_[n]) * phasor;
    phasor *= step;
  }
  const double len = static_cast<double>(i1 - i0);
  // Dividing by the squared length makes ranges of different lengths comparable.
  return std::norm(sum) / (len * len);
}

void Signal::discard(double before) {
  double floored = std::floor(before);
  std::int64_t at = 0;
  if (!std::isnan(floored))
    at = floored >= 9.2e18 ? std::numeric_limits<std::int64_t>::max()
         : floored <= -9.2e18 ? std::numeric_limits<std::int64_t>::min()
                             : static_cast<std::int64_t>(floored);
  // Subtracting the origin from a position near the lowest integer could overflow, so such a
  // position goes straight to the minimum and nothing is dropped.
  std::int64_t d = at > std::numeric_limits<std::int64_t>::min() / 2 ? at - origin_ : std::numeric_limits<std::int64_t>::min();
  d = std::min(d, static_cast<std::int64_t>(count_));
  // Dropping means moving all that remains, so it waits until at least 32768 samples can go.
  if (d < kDiscardStep) return;
  const auto n = static_cast<std::size_t>(d);
  for (auto* list : {&freq_, &i_, &q_, &values_}) std::copy(list->begin() + n, list->begin() + count_, list->begin());
  for (auto* sums : {&value_sums_, &sync_sums_}) {
    std::copy(sums->begin() + n, sums->begin() + count_ + 1, sums->begin());
  }
  count_ -= n;
  origin_ += d;
  for (auto* sums : {&value_sums_, &sync_sums_}) {
    // Starting the sums from zero again keeps them small, and so precise, on a long stream;
    // differences between them do not change. The base is copied first because the loop overwrites
    // entry 0.
    const double base = (*sums)[0];
    for (std::size_t k = 0; k <= count_; ++k) (*sums)[k] -= base;
  }
}

}  // namespace sstv_modem
