#pragma once
// Suspends a task until a callback resumes it, from any thread. The task resumes on its own
// executor, never inside the callback.

#include <functional>
#include <memory>

#include "runtime/runtime.hpp"

namespace runtime {

// Calls `park` with the one function that resumes the task; `park` may call it at once or
// keep it for later.
inline Task<void> suspend_until(std::function<void(std::function<void()> resume)> park) {
  auto executor = co_await asio::this_coro::executor;
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [&](auto handler) {
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        park([executor, shared] { asio::post(executor, [shared] { (*shared)(); }); });
      },
      asio::use_awaitable);
}

}  // namespace runtime
