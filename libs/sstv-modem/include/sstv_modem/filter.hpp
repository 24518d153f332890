#pragma once
// Windowed-sinc low-pass design and a decimating FIR filter that brings audio to about 12 kHz.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace sstv_modem {

// What the taps are divided by for unit gain at 0 Hz: the sum of the taps as stored in floats,
// or the sum of the exact values before rounding. The two differ in the last bit of some taps.
enum class TapSum { Stored, Exact };

// Hamming-windowed sinc with unit gain at 0 Hz; an even count gets one more tap.
// `cutoff` is in cycles per sample.
std::vector<float> low_pass(std::size_t count, double cutoff, TapSum sum = TapSum::Stored);

// The input rate divided by 12000, rounded, at least 1.
std::uint64_t decimation_for(double rate);

// The input rates the receivers built on these filters (SSTV and Morse) are made for. Below
// them their tones come close to half the rate and the Morse pitch search grows as 1 / rate;
// above them the FM filter, whose length grows with the rate, only costs time.
inline constexpr std::uint32_t kMinInputRate = 8000;
inline constexpr std::uint32_t kMaxInputRate = 192000;

// A rate from outside (a file's header, a device) is checked here before a receiver is built:
// "sample rate {} Hz is outside 8000..192000 Hz".
std::expected<void, std::string> check_input_rate(double rate);

class FirDecimator {
 public:
  FirDecimator(std::uint32_t rate, double cutoff_hz, TapSum sum = TapSum::Stored);
  // One output for every `factor()` inputs. Inline, so that the samples without an output
  // cost no call.
  std::optional<float> push(float sample) {
    history_[position_] = sample;
    if (++position_ == history_.size()) position_ = 0;
    if (++phase_ < factor_) return std::nullopt;
    phase_ = 0;
    return output();
  }

  std::uint64_t factor() const { return factor_; }
  double out_rate() const { return out_rate_; }
  const std::vector<float>& taps() const { return taps_; }

 private:
  float output() const;

  std::vector<float> taps_;
  std::vector<float> history_;
  std::uint64_t factor_;
  double out_rate_;
  std::size_t position_ = 0;
  std::uint64_t phase_ = 0;
};

}  // namespace sstv_modem
