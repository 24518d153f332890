#pragma once
// The slices' signal side: per slice the smoothed tone ratio, the level trackers and the bit
// clock, updated for every decimated sample, eight slices at a time. What each slice sampled
// is kept per sample for the decoders.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "afsk_modem/profile.hpp"

namespace afsk_modem {

class SliceLanes {
 public:
  SliceLanes(const Profile& profile, double phase_step, std::size_t max_count);

  std::size_t slices() const { return slices_; }
  std::size_t groups() const { return groups_; }

  // Updates every slice for `count` samples; mark[o * stride + i] and space[o * stride + i]
  // are the tone magnitudes of offset o at sample i.
  void run(const float* mark, const float* space, std::size_t stride, std::size_t count);

  // After run: which slices of group `group` (slices 8·group ...) sampled a bit at sample i,
  // one bit each, and that bit and its confidence.
  unsigned ticks(std::size_t i, std::size_t group) const { return ticks_[i * groups_ + group]; }
  // After run: i·groups() + group for each sample i and group that ticked any slice, in order.
  std::span<const std::uint32_t> ticked() const { return {ticked_.data(), ticked_count_}; }
  int bit(std::size_t i, std::size_t k) const { return (bits_[i * groups_ + k / 8] >> (k % 8)) & 1; }
  float confidence(std::size_t i, std::size_t k) const { return confidences_[i * lanes_ + k]; }

 private:
  std::size_t slices_, lanes_, groups_;
  std::size_t balances_, offsets_;
  float smoothing_, attack_, decay_;
  double step_, target_, pull_;
  std::vector<float> gain_, d_, upper_, lower_;
  std::vector<std::int32_t> last_;  // -1 for level 1, 0 for level 0
  std::vector<double> phase_;
  std::vector<std::uint8_t> ticks_;
  std::vector<std::uint32_t> ticked_;
  std::size_t ticked_count_ = 0;
  std::vector<std::uint8_t> bits_;  // per sample and group, one bit per slice like the ticks
  std::vector<float> confidences_;
};

}  // namespace afsk_modem
