/*
 * Runs queued jobs on detached threads, with the queue, the counts and the stop flag under mutex_.
 * Jobs run and are destroyed with it released, so they may call post() themselves. stop() relies
 * on each ending worker lowering threads_ and signalling ended_.
 */
#include "runtime/blocking_pool.hpp"

#include <chrono>
#include <thread>

#include "runtime/thread_name.hpp"

namespace runtime {

namespace {
constexpr auto kIdleLifetime = std::chrono::seconds(10);
// Whether the calling thread is one of a pool's, which a stop must not wait for.
thread_local bool tl_pool_thread = false;
}

BlockingPool::BlockingPool(std::size_t max_threads) : max_threads_(max_threads) {}

void BlockingPool::post(std::function<void()> job) {
  std::unique_lock lock(mutex_);
  if (stopped_) {
    lock.unlock();
    job = nullptr;  // what it holds goes here, outside the lock
    return;
  }
  jobs_.push_back(std::move(job));
  // An idle thread may not have woken yet for an earlier job: with one idle and two queued, 1 >= 2
  // fails and a thread is added.
  if (idle_ >= jobs_.size() || threads_ >= max_threads_) {
    wake_.notify_one();
    return;
  }
  // Counted before the thread runs, so the limit holds and stop() waits for it too.
  ++threads_;
  lock.unlock();
  std::thread([this] { worker(); }).detach();
}

bool BlockingPool::stop(std::chrono::steady_clock::time_point deadline) {
  std::deque<std::function<void()>> dropped;
  std::unique_lock lock(mutex_);
  stopped_ = true;
  dropped.swap(jobs_);
  wake_.notify_all();
  const std::size_t self = tl_pool_thread ? 1 : 0;
  lock.unlock();
  dropped.clear();
  lock.lock();
  return ended_.wait_until(lock, deadline, [&] { return threads_ <= self; });
}

void BlockingPool::worker() {
  set_thread_name("blocking");
  tl_pool_thread = true;
  std::unique_lock lock(mutex_);
  for (;;) {
    while (jobs_.empty()) {
      if (stopped_) {
        --threads_;
        ended_.notify_all();
        return;
      }
      ++idle_;
      bool woke = wake_.wait_for(lock, kIdleLifetime, [this] { return !jobs_.empty() || stopped_; });
      --idle_;
      if (!woke) {
        --threads_;
        ended_.notify_all();
        return;
      }
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    // Without this the captures would be destroyed at the end of the loop body, with mutex_ held.
    job = nullptr;
    lock.lock();
  }
}

}  // namespace runtime
