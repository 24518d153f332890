#pragma once
// Threads for work that blocks (device I/O, files, signature checks): a thread is added when
// none is idle, and an idle thread ends after a while, so a long transmission never starves
// a short file operation. At quit the pool stops: jobs not yet started never run, and the
// jobs running are given a while to end.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace runtime {

class BlockingPool {
 public:
  explicit BlockingPool(std::size_t max_threads = 256);
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;
  // The pool lives as long as the process: its threads are detached.
  ~BlockingPool() = default;

  // After stop() the job is dropped at once, never run.
  void post(std::function<void()> job);

  // Drops the jobs still waiting, then waits until `deadline` for the running ones to end
  // (from a job of the pool itself, for the others). True when no job runs any more.
  bool stop(std::chrono::steady_clock::time_point deadline);

 private:
  void worker();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable ended_;
  bool stopped_ = false;
  std::deque<std::function<void()>> jobs_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  std::size_t max_threads_;
};

}  // namespace runtime
