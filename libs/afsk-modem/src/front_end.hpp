#pragma once
// The front of a demodulator: DC blocker, decimating low-pass, emphasis and the optional
// band-pass, from input samples to samples at the decimated rate.

#include <cstddef>
#include <span>
#include <vector>

#include "afsk_modem/mode.hpp"
#include "afsk_modem/profile.hpp"

namespace afsk_modem::demodulator {

class FrontEnd {
 public:
  // Outputs one run can give at most.
  static constexpr std::size_t kMaxOutputs = 128;

  FrontEnd(const Profile& profile, const ModeParams& mode, double input_rate);

  unsigned factor() const { return factor_; }
  double rate() const { return rate_; }
  const std::vector<float>& low_pass() const { return lp_coef_; }
  const std::vector<float>& band_pass() const { return bp_coef_; }

  // How many input samples the next run takes at most.
  std::size_t room() const { return kMaxOutputs * factor_ - counter_; }
  // Filters up to room() input samples; writes one output per factor() inputs to `out` and
  // gives their count.
  std::size_t run(std::span<const float> x, float* out);

 private:
  unsigned factor_;
  double rate_;
  unsigned counter_ = 0;  // inputs of the current decimation group already taken
  float dc_in_ = 0.0f, dc_out_ = 0.0f;
  std::vector<float> lp_coef_;
  std::size_t lp_keep_;             // groups of history each phase keeps
  std::size_t stride_;
  std::vector<float> poly_;  // per r: input sample r of every group (history, this run, the group being filled)
  float emphasis_;
  std::vector<float> emphasis_state_;
  std::vector<float> bp_coef_, bp_hist_;
};

}  // namespace afsk_modem::demodulator
