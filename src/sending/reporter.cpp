/*
 * Runs a callback periodically on its own thread, which shares a mutex, a flag and a condition
 * variable with the owner that ends it.
 */
#include "sending/reporter.hpp"

#include <system_error>

#include "runtime/thread_name.hpp"

namespace sending {

Reporter::Reporter(std::string name, std::chrono::milliseconds period, std::function<void()> report) {
  try {
    thread_ = std::thread([shared = shared_, name = std::move(name), period, report = std::move(report)] {
      runtime::set_thread_name(name);
      std::unique_lock lock(shared->mutex);
      while (shared->running) {
        // Unlocked during the report, so end can clear the flag meanwhile; the wait's predicate
        // then sees it without sleeping a period.
        lock.unlock();
        report();
        lock.lock();
        shared->changed.wait_for(lock, period, [&] { return !shared->running; });
      }
    });
  } catch (const std::system_error&) {
  }
}

Reporter::~Reporter() { end(); }

void Reporter::end() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->running = false;
  }
  shared_->changed.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace sending
