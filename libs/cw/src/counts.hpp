#pragma once
// Sample counts from seconds times rates: truncated toward zero, negative and not-a-number
// values give 0, values past the range give its largest value.

#include <cstdint>
#include <limits>

namespace cw {

inline std::uint64_t to_count(double value) {
  if (!(value > 0)) return 0;
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

}  // namespace cw
