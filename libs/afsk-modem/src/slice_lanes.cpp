/*
 * Turns tone magnitudes into sampled bits for every pairing of balance and offset. The constructor
 * sizes all buffers for the longest run; run hands them to the vector update, then condenses the
 * tick bytes into a list. Trackers and clock phases carry over between runs, while ticks, bits and
 * confidences are overwritten, so read those first.
 */
#include "slice_lanes.hpp"

#include <algorithm>
#include <cmath>

#include "fatal/fatal.hpp"
#include "simd.hpp"
#include "slice_lanes_update.hpp"

namespace afsk_modem {
namespace {

void update_baseline(const Lanes& s) { update<4>(s); }

}  // namespace

SliceLanes::SliceLanes(const Profile& profile, double phase_step, std::size_t max_count)
    : balances_(profile.balances_db.size()),
      offsets_(profile.offsets_hz.size()),
      smoothing_(profile.smoothing),
      attack_(profile.attack),
      decay_(profile.decay),
      step_(phase_step),
      target_(profile.transition_phase),
      pull_(profile.clock_gain) {
  if (max_count > 65536) fatal::end("a run of the slices is at most 65536 samples");  // the tick list's width
  slices_ = balances_ * offsets_;
  // Rounded up to whole groups: 9 slices take 2 groups, hence 16 lanes.
  groups_ = (slices_ + simd::kLanes - 1) / simd::kLanes;
  lanes_ = groups_ * simd::kLanes;
  gain_.assign(lanes_, 1.0f);
  // Balance varies fastest, matching the update's k / balances for the offset: with 3 balances,
  // slice 4 has balance 1, offset 1.
  for (std::size_t k = 0; k < slices_; ++k)
    gain_[k] = static_cast<float>(std::pow(10.0, profile.balances_db[k % balances_] / 20.0));
  d_.assign(lanes_, 0.0f);
  upper_.assign(lanes_, 0.1f);
  lower_.assign(lanes_, -0.1f);
  last_.assign(lanes_, -1);
  phase_.assign(lanes_, 0.0);
  ticks_.assign(max_count * groups_, 0);
  ticked_.assign(max_count * groups_, {});
  places_.resize(max_count * groups_);
  for (std::size_t b = 0; b < places_.size(); ++b)
    places_[b] = {static_cast<std::uint16_t>(b / groups_), static_cast<std::uint16_t>(b % groups_)};
  bits_.assign(max_count * groups_, 0);
  confidences_.assign(max_count * lanes_, 0.0f);
}

// count must not exceed the constructor's max_count, which sized the buffers.
void SliceLanes::run(const float* mark, const float* space, std::size_t stride, std::size_t count) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  (avx2 ? update_avx2 : update_baseline)({mark, space, stride, count, groups_, balances_, offsets_, gain_.data(), d_.data(), upper_.data(), lower_.data(),
          last_.data(), phase_.data(), ticks_.data(), bits_.data(), confidences_.data(), smoothing_, attack_, decay_,
          step_, target_, pull_});
  // Most samples tick no slice; the ones that do are listed without a branch per sample, so
  // the decoders' loop need not guess which.
  std::size_t n = 0;
  for (std::size_t b = 0; b < count * groups_; ++b) {
    // Written unconditionally but kept only if n advances; n never passes b, so it stays in
    // bounds. Tick bytes 0, 5, 0, 1 leave places 1 and 3.
    ticked_[n] = places_[b];
    n += ticks_[b] != 0;
  }
  ticked_count_ = n;
}

}  // namespace afsk_modem
