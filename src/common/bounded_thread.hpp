#pragma once
// A named thread whose end can be awaited for a bounded time: a caller on the main thread
// never freezes the window on a thread stuck in a system call. Dropped without a join, or not
// ended in time, it runs on alone and ends by itself.

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace common {

class BoundedThread {
 public:
  BoundedThread() = default;
  BoundedThread(BoundedThread&&) noexcept = default;
  BoundedThread& operator=(BoundedThread&& other) noexcept;
  ~BoundedThread();

  // Runs `body` on a new thread; fails with the system's text when no thread can be made.
  static std::expected<BoundedThread, std::string> start(std::move_only_function<void()> body);

  // Waits until the body has returned, at most `limit`: true when it has. Either way the
  // handle is empty afterwards.
  bool join_within(std::chrono::milliseconds limit);

  // Whether the body has returned; true for a handle that never held a thread.
  bool finished() const;

  explicit operator bool() const { return thread_.joinable(); }

 private:
  struct Ended {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
  };
  std::thread thread_;
  std::shared_ptr<Ended> ended_;
};

}  // namespace common
