#pragma once
// A lock for tasks: waiting for it suspends the task, not its thread, and waiters get it in
// the order they asked.

#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include "runtime/runtime.hpp"

namespace runtime {

class AsyncMutex {
 public:
  class Guard {
   public:
    explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (mutex_) mutex_->unlock();
    }

   private:
    AsyncMutex* mutex_;
  };

  // Resumes the task once it holds the lock; the guard lets it go.
  Task<Guard> lock();

  // How many tasks wait for the lock now: a test that needs one waiting waits for this.
  std::size_t waiting() const;

 private:
  void unlock();

  mutable std::mutex mutex_;
  bool locked_ = false;                        // guarded by mutex_
  std::deque<std::function<void()>> waiting_;  // guarded by mutex_; each resumes one task
};

}  // namespace runtime
