#pragma once
// Low-pass filter and decimation to about 12000 samples per second, the rate the Morse
// receiver works at.

#include <cstdint>
#include <optional>
#include <vector>

namespace sstv_modem::cw {

// Windowed-sinc (Hamming) low-pass taps with unit gain at 0 Hz; `cutoff` in cycles per
// sample. An even count gets one more tap.
std::vector<float> low_pass(std::size_t count, double cutoff);

class Decimator {
 public:
  // Keeps one of every round(rate / 12000) samples (at least 1) after a 33-tap low-pass.
  Decimator(std::uint32_t rate, double cutoff_hz);

  std::optional<float> push(float x) {
    history_[position_] = x;
    if (++position_ == history_.size()) position_ = 0;
    if (++phase_ < factor_) return std::nullopt;
    phase_ = 0;
    return output();
  }

  std::uint64_t factor() const { return factor_; }
  double out_rate() const { return out_rate_; }

 private:
  float output() const;

  std::vector<float> taps_;
  std::vector<float> history_;
  std::uint64_t factor_;
  double out_rate_;
  std::size_t position_ = 0;
  std::uint64_t phase_ = 0;
};

}  // namespace sstv_modem::cw
