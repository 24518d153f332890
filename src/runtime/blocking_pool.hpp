#pragma once
// Threads for work that blocks (device I/O, files, signature checks): a thread is added when
// none is idle, and an idle thread ends after a while, so a long transmission never starves
// a short file operation.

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

  void post(std::function<void()> job);

 private:
  void worker();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  std::size_t max_threads_;
};

}  // namespace runtime
