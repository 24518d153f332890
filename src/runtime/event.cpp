/*
 * Parks tasks until set() wakes them. set_ and the list change under one lock, so a task either
 * finds set_ true or is in the list set() takes; none is missed.
 */
#include "runtime/event.hpp"

#include "runtime/resume.hpp"

namespace runtime {

void Event::set() {
  std::vector<std::function<void()>> waiting;
  {
    std::lock_guard lock(mutex_);
    set_ = true;
    waiting.swap(waiting_);
  }
  for (auto& resume : waiting) resume();
}

Task<void> Event::wait() {
  std::function<void(std::function<void()>)> park = [this](std::function<void()> resume) {
    std::unique_lock lock(mutex_);
    if (!set_) {
      waiting_.push_back(std::move(resume));
      return;
    }
    lock.unlock();
    resume();
  };
  co_await suspend_until(std::move(park));
}

}  // namespace runtime
