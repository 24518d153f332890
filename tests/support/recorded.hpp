#pragma once
// What other threads hand to a test, kept in arrival order, and waited for by count.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace test_support {

template <class T>
class Recorded {
 public:
  void add(T value) {
    std::lock_guard lock(mutex_);
    values_.push_back(std::move(value));
    changed_.notify_all();
  }
  // Waits (30 s at most) until `count` values are there; answers all of them.
  std::vector<T> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return values_.size() >= count; });
    return values_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<T> values_;
};

}  // namespace test_support
