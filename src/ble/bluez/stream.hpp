#pragma once
// Items that BlueZ's thread hands to one waiting task. Everything the stream keeps lives on its
// own strand: a push is a handler posted there, and the waiting task sits in a timer wait there
// that the push cancels, so an item can never slip in between the task's look and its wait.

#include <chrono>
#include <deque>
#include <memory>
#include <optional>

#include <asio/co_spawn.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include "runtime/runtime.hpp"

namespace ble::bluez {

template <class T>
class Stream : public std::enable_shared_from_this<Stream<T>> {
 public:
  using Clock = std::chrono::steady_clock;

  struct Next {
    enum Kind { Item, Ended, Late } kind;
    std::optional<T> item;
  };

  Stream() : strand_(asio::make_strand(runtime::Runtime::global().io())), timer_(strand_) {}

  // From any thread.
  void push(T item) {
    asio::post(strand_, [self = this->shared_from_this(), item = std::move(item)]() mutable {
      self->items_.push_back(std::move(item));
      self->timer_.cancel();
    });
  }

  // From any thread; items pushed before are still handed out.
  void end() {
    asio::post(strand_, [self = this->shared_from_this()] {
      self->ended_ = true;
      self->timer_.cancel();
    });
  }

  // Keeps `anything` (the watch that feeds the stream) as long as the stream lives.
  void keep(std::shared_ptr<void> anything) { kept_ = std::move(anything); }

  // The next item, or the end, or Late once `deadline` has passed (which goes first when
  // items keep coming, so a busy stream never starves the caller's own timer).
  runtime::Task<Next> next(Clock::time_point deadline = Clock::time_point::max()) {
    co_return co_await asio::co_spawn(strand_, wait(this->shared_from_this(), deadline), asio::use_awaitable);
  }

 private:
  static runtime::Task<Next> wait(std::shared_ptr<Stream> self, Clock::time_point deadline) {
    for (;;) {
      if (Clock::now() >= deadline) co_return Next{Next::Late, std::nullopt};
      if (!self->items_.empty()) {
        Next next{Next::Item, std::move(self->items_.front())};
        self->items_.pop_front();
        co_return next;
      }
      if (self->ended_) co_return Next{Next::Ended, std::nullopt};
      self->timer_.expires_at(deadline);
      asio::error_code ignored;
      co_await self->timer_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
  }

  asio::strand<asio::io_context::executor_type> strand_;
  asio::steady_timer timer_;
  std::deque<T> items_;
  bool ended_ = false;
  std::shared_ptr<void> kept_;
};

}  // namespace ble::bluez
