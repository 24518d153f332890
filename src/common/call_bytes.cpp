#include "common/call_bytes.hpp"

#include <condition_variable>
#include <vector>

#include <fmt/format.h>

namespace common {

CallBytes::Share& CallBytes::Share::operator=(Share&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::exchange(other.owner_, nullptr);
    answer_ = other.answer_;
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void CallBytes::Share::shrink_to(std::size_t n) {
  if (n >= size_) return;
  if (owner_) owner_->give_back(answer_, size_ - n);
  size_ = n;
}

bool CallBytes::grow(Share& share, std::size_t n) {
  std::lock_guard lock(mutex_);
  if (n > limit_ - arguments_) return false;
  arguments_ += n;
  share.size_ += n;
  return true;
}

CallBytes::Share CallBytes::answer(std::size_t n) {
  std::lock_guard lock(mutex_);
  answers_ += n;
  return Share(this, true, n);
}

void CallBytes::when_answers_leave(std::size_t room, std::function<void()> go) {
  wait_for_answers({room, false, [go = std::move(go)](Share) { go(); }});
}

std::optional<CallBytes::Share> CallBytes::wait_for_answer_room(std::size_t n, const std::atomic<bool>& stop,
                                                                std::chrono::steady_clock::time_point deadline) {
  struct Handover {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<Share> share;
    bool gone = false;  // the waiter stopped waiting: a share that comes later goes back at once
  };
  auto handover = std::make_shared<Handover>();
  wait_for_answers({n, true, [handover](Share share) {
                      {
                        std::lock_guard lock(handover->mutex);
                        if (!handover->gone) {
                          handover->share = std::move(share);
                          handover->ready.notify_all();
                          return;
                        }
                      }
                      share.release();
                    }});
  std::unique_lock lock(handover->mutex);
  // `stop` is raised without a word to this wait: it is looked at ten times a second.
  constexpr auto kLook = std::chrono::milliseconds(100);
  while (!handover->share) {
    const auto now = std::chrono::steady_clock::now();
    if (stop || now >= deadline) {
      handover->gone = true;
      return std::nullopt;
    }
    handover->ready.wait_until(lock, std::min(deadline, now + kLook));
  }
  return std::move(*handover->share);
}

void CallBytes::wait_for_answers(Waiting waiting) {
  Share share;
  {
    std::lock_guard lock(mutex_);
    if (!waiting_.empty() || answers_ + waiting.room > answers_limit_) {
      waiting_.push_back(std::move(waiting));
      return;
    }
    if (waiting.take) {
      answers_ += waiting.room;
      share = Share(this, true, waiting.room);
    }
  }
  waiting.go(std::move(share));
}

std::size_t CallBytes::arguments_held() const {
  std::lock_guard lock(mutex_);
  return arguments_;
}

std::size_t CallBytes::answers_held() const {
  std::lock_guard lock(mutex_);
  return answers_;
}

std::size_t CallBytes::answers_waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

void CallBytes::give_back(bool answer, std::size_t n) {
  std::vector<std::pair<std::function<void(Share)>, Share>> ready;
  {
    std::lock_guard lock(mutex_);
    (answer ? answers_ : arguments_) -= n;
    if (!answer) return;
    while (!waiting_.empty() && answers_ + waiting_.front().room <= answers_limit_) {
      Waiting& next = waiting_.front();
      Share share;
      if (next.take) {
        answers_ += next.room;
        share = Share(this, true, next.room);
      }
      ready.emplace_back(std::move(next.go), std::move(share));
      waiting_.pop_front();
    }
  }
  for (auto& [go, share] : ready) go(std::move(share));
}

std::string answers_over_budget(std::size_t limit) {
  return fmt::format("the answers on their way to the page would pass {} bytes, the most the host holds at once",
                     limit);
}

CallBytes& call_bytes() {
  static CallBytes budget(kCallBytesLimit, kAnswerBytesLimit);
  return budget;
}

}  // namespace common
