#pragma once
// The two clocks of work that reports times to the page: the wall clock its events carry and
// the monotonic clock it paces itself by. Tests put clocks of their own here.

#include <chrono>
#include <cstdint>
#include <functional>

#include "common/now_ms.hpp"

namespace common {

struct Clocks {
  std::function<std::uint64_t()> wall_ms;  // milliseconds since the epoch
  std::function<std::chrono::steady_clock::time_point()> monotonic;

  static Clocks system() {
    return {now_ms, [] { return std::chrono::steady_clock::now(); }};
  }
};

}  // namespace common
