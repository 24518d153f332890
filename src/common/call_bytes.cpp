#include "common/call_bytes.hpp"

#include <vector>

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
  {
    std::lock_guard lock(mutex_);
    if (!waiting_.empty() || answers_ + room > limit_) {
      waiting_.emplace_back(room, std::move(go));
      return;
    }
  }
  go();
}

std::size_t CallBytes::arguments_held() const {
  std::lock_guard lock(mutex_);
  return arguments_;
}

std::size_t CallBytes::answers_held() const {
  std::lock_guard lock(mutex_);
  return answers_;
}

void CallBytes::give_back(bool answer, std::size_t n) {
  std::vector<std::function<void()>> ready;
  {
    std::lock_guard lock(mutex_);
    (answer ? answers_ : arguments_) -= n;
    if (!answer) return;
    while (!waiting_.empty() && answers_ + waiting_.front().first <= limit_) {
      ready.push_back(std::move(waiting_.front().second));
      waiting_.pop_front();
    }
  }
  for (auto& go : ready) go();
}

CallBytes& call_bytes() {
  static CallBytes budget(kCallBytesLimit);
  return budget;
}

}  // namespace common
