/*
 * Caps how many coroutines hold a place at once and parks the resume callbacks of the rest in a
 * queue. wait_turn takes a free place or queues, then answers a Turn whose destructor calls leave,
 * which hands the place on. end and end_all raise stop flags and pull waiting tasks out of the
 * queue, so those resume without a place. Callbacks run after mutex_ is released, because a
 * resumed task may call straight back in here and lock it again.
 */
#include "runtime/turns.hpp"

#include <algorithm>
#include <utility>

#include "runtime/resume.hpp"

namespace runtime {

Turns::Turn::Turn(Turns* owner, std::shared_ptr<Stop> stop, bool placed)
    : owner_(owner), stop_(std::move(stop)), placed_(placed) {}

// The moved-from Turn loses its owner, so one place is given back once, by the last Turn to hold
// it.
Turns::Turn::Turn(Turn&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), stop_(other.stop_), placed_(other.placed_) {}

Turns::Turn::~Turn() {
  if (owner_ && placed_) owner_->leave(stop_);
}

Task<Turns::Turn> Turns::wait_turn(std::shared_ptr<Stop> stop) {
  // Whether the task got a place, or was ended while it waited; written under mutex_ before
  // the task resumes.
  auto placed = std::make_shared<bool>(false);
  // Named, not a temporary of the co_await expression: GCC 12 may destroy those twice.
  std::function<void(std::function<void()>)> park = [this, stop, placed](std::function<void()> resume) {
    std::unique_lock lock(mutex_);
    // Checked under the mutex that end holds while raising the flag, so a stop cannot slip in
    // between this test and the queueing.
    if (*stop) {
      lock.unlock();
      resume();
      return;
    }
    if (placed_.size() >= most_) {
      waiting_.push_back({stop, placed, std::move(resume)});
      return;
    }
    placed_.insert(stop);
    *placed = true;
    lock.unlock();
    resume();
  };
  co_await suspend_until(std::move(park));
  bool got_place;
  {
    std::lock_guard lock(mutex_);
    got_place = *placed;
  }
  co_return Turn(this, std::move(stop), got_place);
}

void Turns::leave(const std::shared_ptr<Stop>& stop) {
  std::function<void()> next;
  {
    std::lock_guard lock(mutex_);
    placed_.erase(stop);
    if (waiting_.empty()) return;
    // The place passes straight to the first task waiting.
    Waiting first = std::move(waiting_.front());
    waiting_.pop_front();
    // One out, one in: with most_ at 2, two places stay taken and a newcomer cannot overtake the
    // queue.
    placed_.insert(first.stop);
    *first.placed = true;
    next = std::move(first.resume);
  }
  next();
}

void Turns::end(const std::shared_ptr<Stop>& stop) {
  std::function<void()> ended;
  {
    std::lock_guard lock(mutex_);
    *stop = true;
    auto it = std::find_if(waiting_.begin(), waiting_.end(), [&](const Waiting& w) { return w.stop == stop; });
    if (it == waiting_.end()) return;
    ended = std::move(it->resume);
    waiting_.erase(it);
  }
  ended();
}

void Turns::end_all() {
  std::deque<Waiting> ended;
  {
    std::lock_guard lock(mutex_);
    for (const auto& stop : placed_) *stop = true;
    ended.swap(waiting_);
    for (auto& waiting : ended) *waiting.stop = true;
  }
  for (auto& waiting : ended) waiting.resume();
}

std::size_t Turns::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

std::size_t Turns::placed() const {
  std::lock_guard lock(mutex_);
  return placed_.size();
}

}  // namespace runtime
