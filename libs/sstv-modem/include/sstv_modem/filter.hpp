#pragma once
// Windowed-sinc low-pass design and a decimating FIR filter that brings audio to about 12 kHz.

#include <cstdint>
#include <optional>
#include <vector>

namespace sstv_modem {

// Hamming-windowed sinc with unit gain at 0 Hz; an even count gets one more tap.
// `cutoff` is in cycles per sample.
std::vector<float> low_pass(std::size_t count, double cutoff);

// The input rate divided by 12000, rounded, at least 1.
std::uint64_t decimation_for(double rate);

class FirDecimator {
 public:
  FirDecimator(std::uint32_t rate, double cutoff_hz);
  // One output for every `factor()` inputs.
  std::optional<float> push(float sample);

  std::uint64_t factor() const { return factor_; }
  double out_rate() const { return out_rate_; }
  const std::vector<float>& taps() const { return taps_; }

 private:
  std::vector<float> taps_;
  std::vector<float> history_;
  std::uint64_t factor_;
  double out_rate_;
  std::size_t position_ = 0;
  std::uint64_t phase_ = 0;
};

}  // namespace sstv_modem
