#pragma once
// Finds the pitch of a keyed tone: watches the receive range in 40 ms frames, keeps the
// spectra of the last 4 s and picks a tone that is strong, a local peak, on in some frames
// and off in others, with the rest of the band quiet while it is off. It also flags audio that
// looks like a steady signal spread over 1100 to 2400 Hz (an SSTV picture, say) rather than
// keyed tones, and makes no estimate while that flag is up.

#include <cstdint>
#include <optional>
#include <vector>

namespace cw {

class PitchFinder {
 public:
  // `rate`: samples per second of what it is fed; the range bounds the search.
  PitchFinder(double rate, double min_hz, double max_hz);

  void push(double y) {
    for (std::size_t i = 0; i < bins_; ++i) {
      const double s = coefficients_[i] * s1_[i] - s2_[i] + y;
      s2_[i] = s1_[i];
      s1_[i] = s;
    }
    if (++frame_fill_ >= frame_len_) end_frame();
  }

  // The pitch in Hz; once found it is only ever replaced by a newer estimate.
  std::optional<double> estimate() const { return estimate_; }
  bool wideband() const { return wideband_; }

  std::size_t frame_len() const { return frame_len_; }
  double bin_hz() const { return bin_hz_; }
  std::int64_t first_bin() const { return first_bin_; }
  std::size_t bins() const { return bins_; }
  std::size_t band_lo() const { return band_lo_; }
  std::size_t band_hi() const { return band_hi_; }

  static constexpr std::size_t kRows = 100;         // 4 s of frames
  static constexpr std::size_t kWidebandRows = 12;
  static constexpr std::size_t kSearchRows = 25;    // 1 s before the first search

 private:
  void end_frame();
  bool wideband_passes();
  void search();
  bool keyed(std::size_t bin, double noise);
  float power(std::size_t row, std::size_t bin) const { return history_[row * bins_ + bin]; }

  std::optional<double> estimate_;
  std::vector<double> coefficients_;
  std::vector<double> s1_, s2_;
  std::vector<float> history_;
  std::vector<double> mean_;
  std::vector<double> sorted_;
  std::vector<float> column_;
  std::vector<double> row_totals_;
  std::size_t frame_len_;
  double bin_hz_;
  std::int64_t first_bin_;
  std::size_t bins_;
  std::size_t frame_fill_ = 0;
  std::size_t row_ = 0;
  std::size_t filled_ = 0;
  std::int64_t chosen_ = -1;
  std::size_t frames_seen_ = 0;
  std::size_t band_lo_ = 0;
  std::size_t band_hi_ = 0;
  std::size_t hold_ = 0;
  bool wideband_ = false;
};

}  // namespace cw
