#pragma once
// The front of a demodulator, from input samples to samples at the decimated rate: the
// decimator (DC blocker and decimating low-pass), which depends only on the mode and the
// input rate, so a bank can share one; then the shaper (emphasis and the optional band-pass)
// of the demodulator's profile.

#include <cstddef>
#include <span>
#include <vector>

#include "afsk_modem/mode.hpp"
#include "afsk_modem/profile.hpp"

namespace afsk_modem {

// Outputs one run gives at most.
inline constexpr std::size_t kMaxRun = 128;

class Decimator {
 public:
  Decimator(const ModeParams& mode, double input_rate);

  unsigned factor() const { return factor_; }
  double rate() const { return rate_; }
  const std::vector<float>& low_pass() const { return lp_coef_; }

  // How many input samples the next run takes at most.
  std::size_t room() const { return kMaxRun * factor_ - counter_; }
  // Filters up to room() input samples; writes one output per factor() inputs to `out` and
  // gives their count.
  std::size_t run(std::span<const float> x, float* out);

 private:
  unsigned factor_;
  double rate_;
  unsigned counter_ = 0;  // inputs of the current decimation group already taken
  float dc_in_ = 0.0f, dc_out_ = 0.0f;
  std::vector<float> lp_coef_;
  std::size_t lp_keep_;  // groups of history each phase keeps
  std::size_t stride_;
  std::vector<float> poly_;  // per r: input sample r of every group (history, this run, the group being filled)
};

class Shaper {
 public:
  Shaper(const Profile& profile, const ModeParams& mode, double rate);

  const std::vector<float>& band_pass() const { return bp_coef_; }

  // Emphasis and band-pass over `count` (at most kMaxRun) samples, in place.
  void run(float* v, std::size_t count);

  // Whether `other`, fed the same samples from the start, shapes them exactly as this one.
  bool same_as(const Shaper& other) const {
    return emphasis_ == other.emphasis_ && emphasis_state_.size() == other.emphasis_state_.size() && bp_coef_ == other.bp_coef_;
  }

 private:
  float emphasis_;
  std::vector<float> emphasis_state_;
  std::vector<float> bp_coef_, bp_hist_;
};

}  // namespace afsk_modem
