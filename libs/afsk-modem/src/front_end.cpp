/*
 * Brings input audio down to the working rate and shapes its spectrum. Decimator::run removes DC,
 * sorts the inputs by their phase within a group and computes the low-pass only for outputs that
 * are kept; a call may take at most room() inputs. Shaper::run then works in place, emphasis
 * before band-pass. Both carry state between calls, so the stream must be fed in order.
 */
#include "front_end.hpp"

#include <algorithm>
#include <cmath>

#include "afsk_modem/filter.hpp"
#include "simd.hpp"

namespace afsk_modem {
namespace {

using simd::F8;

// Keeps decaying feedback from lingering in slow denormal floats.
inline float flush(float v) { return std::fabs(v) < 1e-15f ? 0.0f : v; }

// out[g] = Σ_j c[j]·x(g, j), j = 0 first, for g < count, eight outputs at a time, where
// x(g, j) = phase P - 1 - j % P at keep + g - j / P: the input j places before the last one of
// group g. Phase r starts at phases + r·stride. With P = 1 this is a plain FIR.
AFSK_MODEM_VECTOR_CLONES
void polyphase_fir(const float* c, std::size_t taps, const float* phases, std::size_t stride, std::size_t p,
                   std::size_t keep, std::size_t count, float* out) {
  std::size_t g = 0;
  for (; g + simd::kLanes <= count; g += simd::kLanes) {
    F8 acc = {};
    for (std::size_t a = 0, j = 0; j < taps; ++a)
      for (std::size_t b = 0; b < p && j < taps; ++b, ++j) {
        F8 x;
        simd::load(x, phases + (p - 1 - b) * stride + keep + g - a);
        acc += c[j] * x;
      }
    simd::store(out + g, acc);
  }
  for (; g < count; ++g) {
    float acc = 0.0f;
    for (std::size_t a = 0, j = 0; j < taps; ++a)
      for (std::size_t b = 0; b < p && j < taps; ++b, ++j) acc += c[j] * phases[(p - 1 - b) * stride + keep + g - a];
    out[g] = acc;
  }
}

}  // namespace

Decimator::Decimator(const ModeParams& mode, double input_rate) {
  // For 44100 in and a target of 9600 the factor is 5 and the real rate 8820. The floor of 1
  // prevents a zero factor when the input is slow.
  factor_ = static_cast<unsigned>(std::max(1.0, std::round(input_rate / mode.target_rate_hz)));
  rate_ = input_rate / factor_;
  lp_coef_ = filter::low_pass(mode.low_pass_taps, mode.low_pass_cutoff_hz / input_rate);
  // Taps divided by the factor, rounded up: 31 taps at factor 4 need 8 groups.
  lp_keep_ = (lp_coef_.size() + factor_ - 1) / factor_;
  // The extra slot holds the group still being filled.
  stride_ = lp_keep_ + kMaxRun + 1;
  poly_.assign(factor_ * stride_, 0.0f);
}

std::size_t Decimator::run(std::span<const float> x, float* out) {
  // DC blocker, each input into its phase of the decimation group.
  std::size_t groups = 0;
  // Resumes inside the group that the last call left unfinished.
  unsigned r = counter_;
  float y = dc_out_, previous = dc_in_;
  for (float s : x) {
    y = flush(0.999f * y + (s - previous));
    previous = s;
    poly_[r * stride_ + lp_keep_ + groups] = y;
    if (++r == factor_) {
      r = 0;
      ++groups;
    }
  }
  dc_out_ = y;
  dc_in_ = previous;
  counter_ = r;

  polyphase_fir(lp_coef_.data(), lp_coef_.size(), poly_.data(), stride_, factor_, lp_keep_, groups, out);
  for (unsigned p = 0; p < factor_; ++p) {
    float* phase = poly_.data() + p * stride_;
    // One more than the history, so inputs of an unfinished group move along. Phases not yet
    // filled carry a stale value there, which is overwritten before that group is filtered.
    std::copy(phase + groups, phase + groups + lp_keep_ + 1, phase);
  }
  return groups;
}

Shaper::Shaper(const Profile& profile, const ModeParams& mode, double rate) {
  emphasis_ = profile.emphasis;
  // Zero passes still count as one.
  emphasis_state_.assign(std::max(profile.emphasis_passes, 1u), 0.0f);
  // An unset or inverted band leaves the taps empty, which run() takes as no band-pass.
  if (profile.band_low_hz > 0.0 && profile.band_low_hz < profile.band_high_hz) {
    bp_coef_ = filter::band_pass(mode.band_pass_taps, profile.band_low_hz / rate, profile.band_high_hz / rate);
    bp_hist_.assign(bp_coef_.size() - 1 + kMaxRun, 0.0f);
  }
}

void Shaper::run(float* v, std::size_t count) {
  if (emphasis_ != 0.0f) {
    const float e = emphasis_;
    for (std::size_t g = 0; g < count; ++g) {
      float value = v[g];
      for (float& s : emphasis_state_) {
        float o;
        if (e > 0.0f) {
          // For positive emphasis the state is the previous input, which lifts high tones.
          o = value - e * s;
          s = value;
        } else {
          // For negative emphasis it is the previous output: -0.5 averages the input with it,
          // which damps high tones.
          o = (1.0f + e) * value - e * s;
          s = flush(o);
        }
        value = o;
      }
      v[g] = value;
    }
  }
  if (!bp_coef_.empty()) {
    const std::size_t keep = bp_coef_.size() - 1;
    std::copy_n(v, count, bp_hist_.begin() + keep);
    // A single phase makes this a plain FIR, and the stride of 0 is never used.
    polyphase_fir(bp_coef_.data(), bp_coef_.size(), bp_hist_.data(), 0, 1, keep, count, v);
    std::copy(bp_hist_.begin() + count, bp_hist_.begin() + count + keep, bp_hist_.begin());
  }
}

}  // namespace afsk_modem
