#pragma once
// A gate the test opens; threads wait at it.

#include <condition_variable>
#include <mutex>

namespace test_support {

struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  void let_through() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    changed.notify_all();
  }
  void pass() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return open; });
  }
};

}  // namespace test_support
