#pragma once

#include <chrono>
#include <cstdint>

namespace common {

// Wall-clock milliseconds since the Unix epoch; 0 when the clock reads before the epoch.
inline std::uint64_t now_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace common
