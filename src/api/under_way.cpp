#include "api/under_way.hpp"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "runtime/resume.hpp"

namespace api {

std::string ended_by_page_load(std::string_view host) {
  return fmt::format("request to {} failed: the window loaded another page", host);
}

UnderWay::Turn::Turn(UnderWay* owner, std::shared_ptr<Stop> stop, bool placed)
    : owner_(owner), stop_(std::move(stop)), placed_(placed) {}

UnderWay::Turn::Turn(Turn&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), stop_(other.stop_), placed_(other.placed_) {}

UnderWay::Turn::~Turn() {
  if (owner_ && placed_) owner_->leave(stop_);
}

runtime::Task<UnderWay::Turn> UnderWay::wait_turn() {
  auto stop = std::make_shared<Stop>(false);
  // Whether the request got a place, or was ended while it waited; written under mutex_ before
  // the task resumes.
  auto placed = std::make_shared<bool>(false);
  // Named, not a temporary of the co_await expression: GCC 12 may destroy those twice.
  std::function<void(std::function<void()>)> park = [this, stop, placed](std::function<void()> resume) {
    std::unique_lock lock(mutex_);
    if (sent_.size() >= most_) {
      waiting_.push_back({stop, placed, std::move(resume)});
      return;
    }
    sent_.insert(stop);
    *placed = true;
    lock.unlock();
    resume();
  };
  co_await runtime::suspend_until(std::move(park));
  bool got_place;
  {
    std::lock_guard lock(mutex_);
    got_place = *placed;
  }
  co_return Turn(this, stop, got_place);
}

void UnderWay::leave(const std::shared_ptr<Stop>& stop) {
  std::function<void()> next;
  {
    std::lock_guard lock(mutex_);
    sent_.erase(stop);
    if (waiting_.empty()) return;
    // The place passes straight to the first request waiting.
    Waiting first = std::move(waiting_.front());
    waiting_.pop_front();
    sent_.insert(first.stop);
    *first.placed = true;
    next = std::move(first.resume);
  }
  next();
}

void UnderWay::end_all() {
  std::deque<Waiting> ended;
  {
    std::lock_guard lock(mutex_);
    for (const auto& stop : sent_) *stop = true;
    ended.swap(waiting_);
    for (auto& waiting : ended) *waiting.stop = true;
  }
  for (auto& waiting : ended) waiting.resume();
}

std::size_t UnderWay::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

}  // namespace api
