#pragma once
// The async run time: an io_context served by worker threads for tasks, sockets and timers,
// and a blocking pool for work that blocks. One per process, started on first use, stopped
// at quit.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "runtime/blocking_pool.hpp"

// GCC 12 reports that asio frees a coroutine's frame with a mismatched operator delete when it
// inlines the frame's allocation (aligned_alloc) into some coroutines; the pair is asio's own
// and matches. A coroutine that draws the warning is written between these two.
#define RUNTIME_FRAME_WARNING_OFF \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wmismatched-new-delete\"")
#define RUNTIME_FRAME_WARNING_ON _Pragma("GCC diagnostic pop")

namespace runtime {

template <class T>
using Task = asio::awaitable<T>;

class Runtime {
 public:
  static Runtime& global();

  asio::io_context& io() { return io_; }
  asio::io_context::executor_type executor() { return io_.get_executor(); }
  BlockingPool& blocking() { return blocking_; }

  // At quit, in order: the worker threads finish the handler they are in and end, then the
  // blocking pool drops the jobs still waiting and gives the running ones until `deadline`.
  // Work given to the run time afterwards never runs, so none reaches what the process takes
  // down after. True when nothing runs any more.
  bool stop(std::chrono::steady_clock::time_point deadline);
  bool stopping() const { return stopping_; }

 private:
  Runtime();
  void work();

  asio::io_context io_;
  BlockingPool blocking_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable ended_;
  unsigned workers_ = 0;
};

// The process is about to end: stops the global run time, giving blocking jobs still running
// (a transmission, a serial write) at most kQuitLimit to end; one that has not ended by then
// is left to the process's end. Nothing when the run time is stopping already. Long enough for
// a page's burst of database writes, each synced to disk, on a busy machine; short enough for a
// logout.
inline constexpr std::chrono::seconds kQuitLimit{10};
void stop_at_quit();

// The text a task gives when it ends by an exception instead of a result.
std::string failure_text(std::exception_ptr error);

// Starts a task on the run time and returns at once. A task that escapes with an exception is
// an internal fault: fatal.
void spawn(Task<void> task);
void spawn(std::function<void()> job);

// Runs `work` on the blocking pool and resumes the caller with its result. When the work does
// not finish normally (it throws), the result is "{word} did not finish: {cause}".
template <class T>
Task<std::expected<T, std::string>> spawn_blocking(std::string word, std::function<std::expected<T, std::string>()> work);

// Waits on the calling thread, for at most `limit`, for a task run on the run time; nothing on
// timeout (the task runs on and its result is dropped). For the start-up, before the main loop
// runs; never call it from a run-time thread.
template <class T>
std::optional<T> block_on(Task<T> task, std::chrono::milliseconds limit);

Task<void> sleep(std::chrono::steady_clock::duration delay);

// ---- templates ----

template <class T>
Task<std::expected<T, std::string>> spawn_blocking(std::string word, std::function<std::expected<T, std::string>()> work) {
  using Result = std::expected<T, std::string>;
  auto executor = co_await asio::this_coro::executor;
  auto initiate = [&](auto handler) {
    auto shared = std::make_shared<decltype(handler)>(std::move(handler));
    Runtime::global().blocking().post([shared, executor, word = std::move(word), work = std::move(work)]() mutable {
      std::optional<Result> result;
      try {
        result.emplace(work());
      } catch (...) {
        result.emplace(std::unexpected(fmt::format("{} did not finish: {}", word, failure_text(std::current_exception()))));
      }
      asio::post(executor, [shared, result = std::move(*result)]() mutable { (*shared)(std::move(result)); });
    });
  };
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Result)>(initiate, asio::use_awaitable);
}

template <class T>
std::optional<T> block_on(Task<T> task, std::chrono::milliseconds limit) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  asio::co_spawn(Runtime::global().executor(), std::move(task), [promise](std::exception_ptr error, T value) {
    if (error) promise->set_exception(error);
    else promise->set_value(std::move(value));
  });
  if (future.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return future.get();
}

}  // namespace runtime
