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

  // After run, sample-major (sample i at i·groups() or i·lanes()): per group one bit per slice,
  // lowest slice in bit 0, for the slices that sampled a bit and for the bits they sampled; and
  // per slice the confidence of that bit.
  const std::uint8_t* ticks() const { return ticks_.data(); }
  const std::uint8_t* bits() const { return bits_.data(); }
  const float* confidences() const { return confidences_.data(); }
  std::size_t lanes() const { return lanes_; }
  // After run: each sample and group where any slice sampled a bit, in order.
  struct Ticked {
    std::uint16_t sample;
    std::uint16_t group;
  };
  std::span<const Ticked> ticked() const { return {ticked_.data(), ticked_count_}; }

 private:
  std::size_t slices_, lanes_, groups_;
  std::size_t balances_, offsets_;
  float smoothing_, attack_, decay_;
  double step_, target_, pull_;
  std::vector<float> gain_, d_, upper_, lower_;
  std::vector<std::int32_t> last_;  // -1 for level 1, 0 for level 0
  std::vector<double> phase_;
  std::vector<std::uint8_t> ticks_;
  std::vector<Ticked> places_;  // sample and group of each place in ticks_
  std::vector<Ticked> ticked_;
  std::size_t ticked_count_ = 0;
  std::vector<std::uint8_t> bits_;  // per sample and group, one bit per slice like the ticks
  std::vector<float> confidences_;
};

}  // namespace afsk_modem
