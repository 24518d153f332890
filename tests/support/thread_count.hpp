#pragma once
// The threads of this process now, as the system lists them: a test that ends something can
// wait until none of its threads is left.

#include <filesystem>
#include <thread>

namespace test_support {

inline int thread_count() {
  // ThreadSanitizer starts a thread of its own with the process's first thread: start one here
  // first, so that thread is in the count before and after alike.
  static const bool sanitizer_thread_started = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)sanitizer_thread_started;
  int n = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

}  // namespace test_support
