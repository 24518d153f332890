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

// Whether the calling thread is a worker, which a stop must not wait for.
thread_local bool tl_worker = false;

}  // namespace

Runtime::Runtime() {
  unsigned workers = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
  workers_ = workers;
  for (unsigned i = 0; i < workers; ++i) std::thread([this] { work(); }).detach();
}

void Runtime::work() {
  set_thread_name("runtime-worker");
  tl_worker = true;
  {
    auto guard = asio::make_work_guard(io_);
    io_.run();
  }
  std::lock_guard lock(mutex_);
  --workers_;
  ended_.notify_all();
}

bool Runtime::stop(std::chrono::steady_clock::time_point deadline) {
  stopping_ = true;
  io_.stop();
  bool ended = false;
  {
    std::unique_lock lock(mutex_);
    const unsigned self = tl_worker ? 1 : 0;
    ended = ended_.wait_until(lock, deadline, [&] { return workers_ <= self; });
  }
  // Only now: a task's last handler may still have handed work to the pool.
  return blocking_.stop(deadline) && ended;
}

Runtime& Runtime::global() {
  // Never destroyed: stop() ends its threads at quit, and what they hold stays valid.
  static Runtime* runtime = new Runtime();
  return *runtime;
}

void stop_at_quit() {
  // The program's own way of ending may have stopped it already, within the same limit.
  if (Runtime::global().stopping()) return;
  (void)Runtime::global().stop(std::chrono::steady_clock::now() + kQuitLimit);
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
  if (Runtime::global().stopping()) return;
  asio::co_spawn(Runtime::global().executor(), std::move(task), [](std::exception_ptr error) {
    if (error) task_fault(error);
  });
}

void spawn(std::function<void()> job) {
  if (Runtime::global().stopping()) return;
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
