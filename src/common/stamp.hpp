#pragma once

#include <atomic>
#include <cstdint>

namespace common {

// The next number of one count for the whole process that only grows: of two stamps taken one
// after the other, the later is the larger. A page's calls and the page loads are stamped on the
// main thread as they happen, so a call made before a page load has the smaller stamp, however
// late its work runs.
inline std::uint64_t next_stamp() {
  static std::atomic<std::uint64_t> count{0};
  return count.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace common
