#pragma once
// Ordering of floats by IEEE 754 totalOrder, so that a not-a-number value sorts to one end
// instead of breaking the sort.

#include <bit>
#include <cstdint>

namespace cw {

inline std::int32_t total_order_key(float v) {
  const auto bits = std::bit_cast<std::int32_t>(v);
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

inline std::int64_t total_order_key(double v) {
  const auto bits = std::bit_cast<std::int64_t>(v);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

struct TotalLess {
  template <typename T>
  bool operator()(T a, T b) const {
    return total_order_key(a) < total_order_key(b);
  }
};

}  // namespace cw
