#pragma once
// The receiver's frequency track: per demodulated sample the frequency, its baseband value
// and running sums that answer in constant time the mean frequency of a stretch and how much
// of it looked like a sync pulse. Positions are samples at the demodulated rate counted from
// the first sample of the listening run, fractional where they fall between samples.

#include <cstdint>
#include <vector>

#include "sstv_modem/fm.hpp"

namespace sstv_modem {

class Signal {
 public:
  Signal();

  void append(const std::vector<FmOutput>& outputs);
  // Follows a transmission `offset` Hz off its nominal frequencies while `tuned`.
  void retune(double offset, bool tuned);

  double mean(double a, double b) const;
  // Samples' worth of sync weight between a and b: 1 at or below 1200 Hz, 0 from 1450 Hz.
  double sync_sum(double a, double b) const;
  // Normalised power of the tone `hz` between a and b.
  double tone_power(double a, double b, double hz, double per_ms) const;
  // Forgets the samples before `before`, only when at least 32768 can go.
  void discard(double before);

  std::int64_t origin() const { return origin_; }
  std::size_t count() const { return count_; }
  // One past the last sample held.
  double end() const { return static_cast<double>(origin_) + static_cast<double>(count_); }
  double offset() const { return offset_; }
  bool tuned() const { return tuned_; }
  float value(std::size_t k) const { return values_[k]; }
  float frequency(std::size_t k) const { return freq_[k]; }
  std::size_t capacity() const { return freq_.size(); }

 private:
  void store(std::size_t k);
  double cumulative(const std::vector<double>& sums, bool sync, double x) const;

  std::vector<float> freq_, i_, q_, values_;
  std::vector<double> value_sums_, sync_sums_;
  std::int64_t origin_ = 0;
  std::size_t count_ = 0;
  double offset_ = 0;
  bool tuned_ = false;
};

}  // namespace sstv_modem
