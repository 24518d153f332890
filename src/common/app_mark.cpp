#include "common/app_mark.hpp"

#include <algorithm>
#include <cmath>

namespace common {

std::vector<std::uint8_t> app_mark_rgba(unsigned size) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(size) * size * 4, 0);
  const double centre = size / 2.0;
  // The disc leaves a margin of 1/32 of the side; its edge is smoothed over one pixel.
  const double radius = size * 15.0 / 32.0;
  for (unsigned y = 0; y < size; ++y) {
    for (unsigned x = 0; x < size; ++x) {
      const double dx = x + 0.5 - centre, dy = y + 0.5 - centre;
      const double coverage = std::clamp(radius - std::sqrt(dx * dx + dy * dy), 0.0, 1.0);
      std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * size + x) * 4];
      p[0] = 0x1e;
      p[1] = 0x6f;
      p[2] = 0xd9;
      p[3] = static_cast<std::uint8_t>(coverage * 255);
    }
  }
  return rgba;
}

}  // namespace common
