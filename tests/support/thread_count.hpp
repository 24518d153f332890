#pragma once
// The threads of this process now, as the system lists them: a test that ends something can
// wait until none of its threads is left.

#include <filesystem>

namespace test_support {

inline int thread_count() {
  int n = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

}  // namespace test_support
