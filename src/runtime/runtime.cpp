#include "runtime/runtime.hpp"

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "fatal/fatal.hpp"
#include "runtime/thread_name.hpp"

namespace runtime {

namespace {

[[noreturn]] void task_fault(std::exception_ptr error) {
  fatal::end(fmt::format("internal fault in a task: {}", failure_text(error)));
}

}  // namespace

Runtime::Runtime() {
  unsigned workers = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
  for (unsigned i = 0; i < workers; ++i) {
    std::thread([this] {
      set_thread_name("runtime-worker");
      auto guard = asio::make_work_guard(io_);
      io_.run();
    }).detach();
  }
}

Runtime& Runtime::global() {
  // Never destroyed: worker threads run until the process ends.
  static Runtime* runtime = new Runtime();
  return *runtime;
}

std::string failure_text(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

void spawn(Task<void> task) {
  asio::co_spawn(Runtime::global().executor(), std::move(task), [](std::exception_ptr error) {
    if (error) task_fault(error);
  });
}

void spawn(std::function<void()> job) {
  asio::post(Runtime::global().executor(), [job = std::move(job)] {
    try {
      job();
    } catch (...) {
      task_fault(std::current_exception());
    }
  });
}

Task<void> sleep(std::chrono::steady_clock::duration delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace runtime
