#pragma once
// A gate the test opens; threads wait at it.

#include <chrono>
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
  // False when the gate stayed shut for `limit`: a guard against a hang, not a measure.
  bool pass_within(std::chrono::steady_clock::duration limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return open; });
  }
};

}  // namespace test_support
