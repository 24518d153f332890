#pragma once
// Linear resampling of a stream that arrives in blocks, with its volume: the fractional place
// and the last sample carry from one block to the next, so blocks join without a seam. The
// output trails the input by one source sample.

#include <span>
#include <vector>

namespace sstv {

class Resampler {
 public:
  // `ratio` is the source rate over the output rate; `volume` is clamped into [0, 1].
  Resampler(double ratio, float volume);

  std::vector<float> process(std::span<const float> block);

 private:
  double ratio_;
  float volume_;
  double pos_ = 0;
  float prev_ = 0;
};

}  // namespace sstv
