#pragma once

#include <utility>

namespace common {

// Runs `work` when it goes out of scope, however the scope ends: a return, an exception, or a
// coroutine's frame being destroyed before it finished.
template <class F>
class ScopeExit {
 public:
  explicit ScopeExit(F work) : work_(std::move(work)) {}
  ~ScopeExit() { work_(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  F work_;
};

}  // namespace common
