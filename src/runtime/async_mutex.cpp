/*
 * Grants the lock by resuming a parked task. Each resume function is called after mutex_ is
 * released, and the Guard's destructor calls unlock().
 */
#include "runtime/async_mutex.hpp"

#include "runtime/resume.hpp"

namespace runtime {

Task<AsyncMutex::Guard> AsyncMutex::lock() {
  std::function<void(std::function<void()>)> park = [this](std::function<void()> resume) {
    std::unique_lock lock(mutex_);
    if (locked_) {
      waiting_.push_back(std::move(resume));
      return;
    }
    locked_ = true;
    lock.unlock();
    resume();
  };
  co_await suspend_until(std::move(park));
  co_return Guard(this);
}

std::size_t AsyncMutex::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

void AsyncMutex::unlock() {
  std::function<void()> next;
  {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) {
      locked_ = false;
      return;
    }
    // The lock passes straight to the next waiter.
    next = std::move(waiting_.front());
    // locked_ stays true through the handover, so a task calling lock() now parks instead of
    // getting ahead of this waiter.
    waiting_.pop_front();
  }
  next();
}

}  // namespace runtime
