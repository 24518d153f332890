/*
 * Finds the pitch of a keyed tone from the power in evenly spaced frequency bins. At the end of
 * each frame end_frame() turns the filter states into a row of powers in a ring of recent rows. It
 * skips the search while a steady wideband signal is present or too few rows are filled. search()
 * averages the rows, picks the strongest peak that keyed() confirms as switching on and off, and
 * refines it to a fraction of a bin. When no peak qualifies, the earlier estimate stays.
 */
#include "cw/pitch_finder.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "counts.hpp"
#include "total_order.hpp"

namespace cw {
namespace {

// Casting a double beyond the integer's range is undefined, so large values saturate just short of
// 2^63 and NaN becomes 0.
std::int64_t to_signed(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2e18) return INT64_MAX;
  if (v <= -9.2e18) return INT64_MIN;
  return static_cast<std::int64_t>(v);
}

}  // namespace

// Frames last 40 ms, so bins lie about 25 Hz apart: 320 samples at 8000 Hz. A range of 400 to 1000
// Hz then gives bins 16 to 40, and a range too narrow to hold a bin still gets one.
PitchFinder::PitchFinder(double rate, double min_hz, double max_hz)
    : frame_len_(std::max<std::uint64_t>(to_count(0.04 * rate), 16)),
      bin_hz_(rate / static_cast<double>(frame_len_)),
      first_bin_(to_signed(std::ceil(min_hz / bin_hz_))) {
  const std::int64_t last_bin = to_signed(std::floor(max_hz / bin_hz_));
  bins_ = static_cast<std::size_t>(std::max<std::int64_t>(last_bin - first_bin_ + 1, 1));
  const auto k = static_cast<std::int64_t>(bins_);
  // Indexes relative to first_bin_, with the upper end exclusive. For bins 16 to 40 both ends
  // clamp to 25; the band is then empty and wideband_passes() cannot succeed.
  band_lo_ = static_cast<std::size_t>(
      std::clamp<std::int64_t>(to_signed(std::round(1100 / bin_hz_)) - first_bin_, 0, k));
  band_hi_ = static_cast<std::size_t>(
      std::clamp<std::int64_t>(to_signed(std::round(2400 / bin_hz_)) - first_bin_, 0, k - 1) + 1);

  coefficients_.resize(bins_);
  for (std::size_t i = 0; i < bins_; ++i) {
    const double hz = static_cast<double>(first_bin_ + static_cast<std::int64_t>(i)) * bin_hz_;
    coefficients_[i] = 2 * std::cos(2 * std::numbers::pi * hz / rate);
  }
  s1_.assign(bins_, 0.0);
  s2_.assign(bins_, 0.0);
  history_.assign(kRows * bins_, 0.0f);
  mean_.assign(bins_, 0.0);
  sorted_.assign(bins_, 0.0);
  column_.reserve(kRows);
  row_totals_.assign(kRows, 0.0);
}

void PitchFinder::end_frame() {
  const double scale = 1.0 / (static_cast<double>(frame_len_) * static_cast<double>(frame_len_));
  float* row = &history_[row_ * bins_];
  for (std::size_t i = 0; i < bins_; ++i) {
    const double s1 = s1_[i];
    const double s2 = s2_[i];
    // Goertzel power, scaled by the squared frame length so that it does not depend on the rate: a
    // sine of amplitude A centred on the bin gives A * A / 4.
    row[i] = static_cast<float>((s1 * s1 + s2 * s2 - s1 * coefficients_[i] * s2) * scale);
    s1_[i] = s2_[i] = 0;
  }
  frame_fill_ = 0;

  if (frames_seen_ < kWidebandRows) {
    ++frames_seen_;
  } else if (wideband_passes()) {
    wideband_ = true;
    hold_ = 0;
  } else if (wideband_ && ++hold_ >= kWidebandRows) {
    wideband_ = false;
  }

  // Moves on only after the wideband test, which counts back from row_ as the newest row.
  row_ = (row_ + 1) % kRows;
  filled_ = std::min(filled_ + 1, kRows);
  if (wideband_ || filled_ < kSearchRows) return;
  search();
}

// A steady signal spread over 1100 to 2400 Hz: power mostly in that band, no narrow peak
// holding it, and no frame among the newest that goes quiet.
bool PitchFinder::wideband_passes() {
  double frames[kWidebandRows];
  double total = 0;
  double band = 0;
  double cluster = 0;
  auto& per_bin = mean_;  // scratch here; the search refills it
  std::fill(per_bin.begin(), per_bin.end(), 0.0);
  for (std::size_t j = 0; j < kWidebandRows; ++j) {
    const std::size_t r = (row_ + kRows - j) % kRows;
    double sum = 0;
    for (std::size_t i = 0; i < bins_; ++i) {
      const double p = power(r, i);
      sum += p;
      per_bin[i] += p;
      if (i >= band_lo_ && i < band_hi_) band += p;
    }
    frames[j] = sum;
    total += sum;
  }
  for (std::size_t i = 0; i < bins_; ++i) {
    // Three neighbouring bins are taken together, since a tone between two bins spreads its power
    // over both.
    double three = per_bin[i];
    if (i > 0) three += per_bin[i - 1];
    if (i + 1 < bins_) three += per_bin[i + 1];
    cluster = std::max(cluster, three);
  }
  std::sort(frames, frames + kWidebandRows, TotalLess{});
  // After the sort frames[1] is the second quietest, so a single quiet frame is tolerated; a
  // second one, as keying would leave, fails the test.
  return total > 0 && frames[1] > 0 && cluster < 0.65 * total && band >= 0.9 * total &&
         frames[1] >= 0.15 * frames[6];
}

void PitchFinder::search() {
  const auto rows = static_cast<double>(filled_);
  std::fill(mean_.begin(), mean_.end(), 0.0);
  for (std::size_t r = 0; r < filled_; ++r) {
    double total = 0;
    for (std::size_t i = 0; i < bins_; ++i) {
      const double p = power(r, i);
      mean_[i] += p;
      total += p;
    }
    // keyed() reads these totals, so they must be complete before the peak loop.
    row_totals_[r] = total;
  }
  for (auto& m : mean_) m /= rows;

  sorted_.assign(mean_.begin(), mean_.end());
  const auto middle = sorted_.begin() + static_cast<std::ptrdiff_t>(bins_ / 2);
  std::nth_element(sorted_.begin(), middle, sorted_.end(), TotalLess{});
  // The median bin serves as the noise level, as a narrow tone barely moves it. The lower bound
  // keeps the ratios finite in digital silence.
  const double noise = *middle > 1e-20 ? *middle : 1e-20;
  const double strongest = *std::max_element(mean_.begin(), mean_.end(), TotalLess{});
  const double floor = 0.1 * strongest;

  std::int64_t best = -1;
  double best_ratio = 0;
  double previous_ratio = 0;
  for (std::size_t b = 0; b < bins_; ++b) {
    const double m = mean_[b];
    const double ratio = m / noise;
    if (!(m >= floor) || !(ratio >= 2)) continue;
    if (b > 0 && mean_[b - 1] > m) continue;
    if (b + 1 < bins_ && mean_[b + 1] > m) continue;
    if (!keyed(b, noise)) continue;
    if (best < 0 || ratio > best_ratio) {
      best = static_cast<std::int64_t>(b);
      best_ratio = ratio;
    }
    // Stays 0 when the previous bin no longer passes the checks above, and the new peak then wins
    // at once. Otherwise, against a previous ratio of 10, a peak two or more bins away needs at
    // least 15.
    if (static_cast<std::int64_t>(b) == chosen_) previous_ratio = ratio;
  }
  if (best < 0) return;
  // A peak elsewhere takes over from the previous one only when clearly stronger.
  if (chosen_ >= 0 && std::abs(best - chosen_) >= 2 && previous_ratio > 0 &&
      1.5 * previous_ratio > best_ratio) {
    best = chosen_;
  }
  chosen_ = best;

  const auto at = static_cast<std::size_t>(best);
  double delta = 0;
  if (at > 0 && at + 1 < bins_) {
    const double a = mean_[at - 1];
    const double m = mean_[at];
    const double e = mean_[at + 1];
    const double d = a - 2 * m + e;
    // Vertex of the parabola through the peak and its neighbours. Means of 2, 4 and 3 give d = -3
    // and delta = 1/6, about 4 Hz upwards with 25 Hz bins.
    if (d != 0) delta = std::clamp(0.5 * (a - e) / d, -0.5, 0.5);
  }
  estimate_ = (static_cast<double>(first_bin_ + best) + delta) * bin_hz_;
}

// Whether bin `b` is keyed: on in some frames and off in others, with the rest of the band
// quieter while it is off.
bool PitchFinder::keyed(std::size_t b, double noise) {
  column_.clear();
  for (std::size_t r = 0; r < filled_; ++r) column_.push_back(power(r, b));
  const auto at = column_.begin() +
                  static_cast<std::ptrdiff_t>(std::min(filled_ * 9 / 10, filled_ - 1));
  std::nth_element(column_.begin(), at, column_.end(), TotalLess{});
  // A frame counts as on above a quarter of the bin's 90th percentile, and at least four times the
  // noise.
  const double threshold = std::max(0.25 * static_cast<double>(*at), 4 * noise);

  std::size_t on = 0;
  double on_tone = 0, on_total = 0, off_total = 0, on_off = 0, off_off = 0;
  const std::size_t below = b >= 4 ? b - 3 : 0;  // bins [0, below) are 4 or more away
  const std::size_t above = b + 4;                // bins [above, K) likewise
  for (std::size_t r = 0; r < filled_; ++r) {
    double off_tone = 0;
    for (std::size_t i = 0; i < below; ++i) off_tone += power(r, i);
    for (std::size_t i = above; i < bins_; ++i) off_tone += power(r, i);
    const double p = power(r, b);
    if (p > threshold) {
      ++on;
      on_tone += p;
      on_total += row_totals_[r];
      on_off += off_tone;
    } else {
      off_total += row_totals_[r];
      off_off += off_tone;
    }
  }
  const double share = static_cast<double>(on) / static_cast<double>(filled_);
  // Also rules out shares of 0 and 1, so neither division below can be by zero.
  if (share < 0.12 || share > 0.85) return false;
  const auto n_on = static_cast<double>(on);
  const auto n_off = static_cast<double>(filled_ - on);
  // Off frames must hold at most 70 % of the power of on frames. The second test allows for
  // receiver gain rising in the gaps: with a mean tone of 4 and 1 elsewhere, the rest of the band
  // may reach 0.25 * 4 + 1.5 * 1 = 2.5.
  return off_total / n_off <= 0.7 * on_total / n_on &&
         0.25 * on_tone / n_on >= off_off / n_off - 1.5 * on_off / n_on;
}

}  // namespace cw
