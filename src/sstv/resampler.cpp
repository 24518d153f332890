/*
 * Changes the rate of a sample stream by linear interpolation and scales it by a volume held to 0
 * to 1. Position and last sample carry over between calls, so blocks must come in order.
 */
#include "sstv/resampler.hpp"

#include <algorithm>
#include <cmath>

namespace sstv {

Resampler::Resampler(double ratio, float volume) : ratio_(ratio), volume_(std::clamp(volume, 0.0f, 1.0f)) {}

std::vector<float> Resampler::process(std::span<const float> block) {
  std::vector<float> out;
  if (std::abs(ratio_ - 1) < 1e-9) {
    out.reserve(block.size());
    for (float s : block) out.push_back(s * volume_);
    return out;
  }
  const double n = static_cast<double>(block.size());
  out.reserve(static_cast<std::size_t>(n / ratio_) + 2);
  while (pos_ < n) {
    // Position 0 is the previous block's last sample and 1 is block[0], so i + 1 stays inside the
    // block.
    const double x = pos_ - 1;
    const double i = std::floor(x);
    const float left = i < 0 ? prev_ : block[static_cast<std::size_t>(i)];
    const float right = block[static_cast<std::size_t>(i + 1)];
    out.push_back(static_cast<float>(left + (right - left) * (x - i)) * volume_);
    pos_ += ratio_;
  }
  pos_ -= n;
  if (!block.empty()) prev_ = block.back();
  return out;
}

}  // namespace sstv
