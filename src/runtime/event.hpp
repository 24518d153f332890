#pragma once
// A one-time signal that tasks can wait for: "this has ended".

#include <functional>
#include <mutex>
#include <vector>

#include "runtime/runtime.hpp"

namespace runtime {

class Event {
 public:
  // Wakes every waiting task; later waits return at once.
  void set();
  Task<void> wait();

 private:
  std::mutex mutex_;
  bool set_ = false;                            // guarded by mutex_
  std::vector<std::function<void()>> waiting_;  // guarded by mutex_
};

}  // namespace runtime
