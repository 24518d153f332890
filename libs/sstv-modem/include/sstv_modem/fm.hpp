#pragma once
// FM demodulator of the SSTV receiver: mixes the audio down around 1700 Hz, low-pass filters
// and decimates to about 12 kHz, and measures the instantaneous frequency from the phase turned
// between two outputs.

#include <cstdint>
#include <optional>
#include <vector>

namespace sstv_modem {

// The low-pass before the frequency is measured: a Hamming-windowed sinc of this cutoff and
// length, whatever the input rate. Its smoothing of the track is what drawing can undo.
inline constexpr double kFmCutoffHz = 850;
inline constexpr double kFmFilterMs = 3.3 / 1.5;

struct FmOutput {
  float frequency;  // Hz, 750 .. 2650
  float i;
  float q;
};

class FmDemodulator {
 public:
  explicit FmDemodulator(double rate);
  std::optional<FmOutput> push(float sample);

  double fs() const { return fs_; }
  std::uint64_t decimation() const { return decimation_; }
  std::size_t tap_count() const { return taps_.size(); }

 private:
  std::vector<float> taps_;
  // Each value is written twice, N apart, so the N latest always lie contiguously.
  std::vector<float> i_history_;
  std::vector<float> q_history_;
  std::uint64_t decimation_;
  double fs_;
  std::size_t position_ = 0;
  double step_cos_, step_sin_;
  double osc_cos_ = 1, osc_sin_ = 0;
  std::uint64_t phase_ = 0;
  double prev_i_ = 0, prev_q_ = 0;
  double scale_;
  std::uint32_t renormalise_ = 0;
};

}  // namespace sstv_modem
