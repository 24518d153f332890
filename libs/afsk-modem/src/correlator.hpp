#pragma once
// Mark and space tone magnitudes over a sliding window of about a bit, for every tone offset.

#include <cstddef>
#include <vector>

#include "afsk_modem/mode.hpp"
#include "afsk_modem/profile.hpp"

namespace afsk_modem {

class Correlator {
 public:
  Correlator(const Profile& profile, const ModeParams& mode, double rate, std::size_t max_count);

  unsigned window() const { return n_; }
  std::size_t offsets() const { return offsets_; }

  // Takes `count` (at most max_count) new samples; mark[o * stride + i] and
  // space[o * stride + i] become the magnitudes for offset o after sample i.
  void run(const float* samples, std::size_t count, float* mark, float* space, std::size_t stride);

  // Whether `other`, fed the same samples from the start, gives exactly the same magnitudes.
  bool same_as(const Correlator& other) const { return n_ == other.n_ && offsets_ == other.offsets_ && tables_ == other.tables_; }

 private:
  unsigned n_;
  std::size_t offsets_;
  std::vector<float> tables_;  // per offset: mark cos, mark sin, space cos, space sin, n each
  std::vector<float> hist_;    // n - 1 older samples, then the new ones
};

}  // namespace afsk_modem
