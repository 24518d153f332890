#pragma once
// Running a command's task from a test, and the events it sends.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/event_sink.hpp"
#include "runtime/runtime.hpp"

namespace test_support {

// Waits for a task run on the run time; a task that never ends fails the test instead of
// hanging it.
template <class T>
T finish(runtime::Task<T> task) {
  auto result = runtime::block_on(std::move(task), std::chrono::minutes(2));
  if (!result) {
    ADD_FAILURE() << "the task did not end";
    std::abort();
  }
  return *std::move(result);
}

struct Event {
  std::string name;
  nlohmann::json payload;
};

// Collects what a task sends, from any thread.
class EventLog {
 public:
  common::EventSink emit() {
    return [this](std::string_view name, const nlohmann::json& payload) {
      std::lock_guard lock(mutex_);
      events_.push_back({std::string(name), payload});
      changed_.notify_all();
    };
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // Waits until at least `count` events have come.
  void wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::minutes(2), [&] { return events_.size() >= count; })) {
      ADD_FAILURE() << "no event came";
      std::abort();
    }
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

}  // namespace test_support
