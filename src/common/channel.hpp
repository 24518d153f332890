#pragma once
// A bounded queue between threads with separate ends: senders offer without waiting, one
// receiver waits, and each side learns when the other has gone (the last sender dropped, or
// the receiver dropped). The audio links use it for sample blocks and control messages.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace common {

enum class Offered { sent, full, closed };

namespace channel_detail {

template <class T>
struct State {
  explicit State(std::size_t cap) : capacity(cap) {}
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<T> items;
  std::size_t capacity;
  std::size_t senders = 1;
  bool receiver = true;
};

}  // namespace channel_detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { reset(); }

  // Queues `value` unless the queue is full or nobody receives any more; never waits.
  Offered offer(T value) const {
    if (!state_) return Offered::closed;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver) return Offered::closed;
      if (state_->items.size() >= state_->capacity) return Offered::full;
      state_->items.push_back(std::move(value));
    }
    state_->changed.notify_all();
    return Offered::sent;
  }

  // Lets go of this end; the receiver learns when the last one goes.
  void reset() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      --state_->senders;
    }
    state_->changed.notify_all();
    state_.reset();
  }

  explicit operator bool() const { return state_ != nullptr; }

 private:
  std::shared_ptr<channel_detail::State<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)) {}
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      reset();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Receiver() { reset(); }

  // The next value; nothing once it is empty and every sender has gone.
  std::optional<T> receive() {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return !state_->items.empty() || state_->senders == 0; });
    return take(lock);
  }

  // The next value if one comes by `deadline`. Otherwise this end gives up, as `reset` does,
  // in the same step: a value offered after the deadline is refused, never lost in between.
  template <class Clock, class Duration>
  std::optional<T> receive_or_give_up(std::chrono::time_point<Clock, Duration> deadline) {
    if (!state_) return std::nullopt;
    std::deque<T> dropped;
    std::optional<T> value;
    {
      std::unique_lock lock(state_->mutex);
      state_->changed.wait_until(lock, deadline, [&] { return !state_->items.empty() || state_->senders == 0; });
      value = take(lock);
      if (value) return value;
      state_->receiver = false;
      dropped.swap(state_->items);
    }
    state_.reset();
    return value;
  }

  // The next value if one comes within `wait`; nothing when none came in time or the queue is
  // empty and every sender has gone (which `closed` then tells). This end stays open.
  std::optional<T> receive_within(std::chrono::nanoseconds wait) {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, wait, [&] { return !state_->items.empty() || state_->senders == 0; });
    return take(lock);
  }

  // True when nothing is queued and every sender has gone, or this end has given up.
  bool closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->items.empty() && state_->senders == 0;
  }

  // How many values wait to be received.
  std::size_t queued() const {
    if (!state_) return 0;
    std::lock_guard lock(state_->mutex);
    return state_->items.size();
  }

  // Stops receiving: later offers answer `closed` and what was queued is released.
  void reset() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver = false;
      dropped.swap(state_->items);
    }
    state_.reset();
  }

  explicit operator bool() const { return state_ != nullptr; }

 private:
  std::optional<T> take(std::unique_lock<std::mutex>&) {
    if (state_->items.empty()) return std::nullopt;
    T value = std::move(state_->items.front());
    state_->items.pop_front();
    return value;
  }

  std::shared_ptr<channel_detail::State<T>> state_;
};

// Both ends of a new queue with room for `capacity` values.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
  auto state = std::make_shared<channel_detail::State<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace common
