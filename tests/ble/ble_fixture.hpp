#pragma once
// What the Bluetooth LE tests share: a recorder of the events the central sends, a clock the
// test moves by hand, and a way to run a command to its answer.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ble/commands.hpp"
#include "ble/manager.hpp"
#include "bluez_mock.hpp"
#include "command_answer.hpp"
#include "runtime/runtime.hpp"

namespace test_support {

using Json = nlohmann::ordered_json;

// Outlives the test through the emit function it hands out, since the central's tasks may
// still send while the test ends.
class Recorder {
 public:
  common::EventSink emit() {
    return [state = state_](std::string_view name, const Json& payload) {
      std::lock_guard lock(state->mutex);
      state->events.emplace_back(std::string(name), payload);
      state->changed.notify_all();
    };
  }

  // The payloads of the events of that name so far.
  std::vector<Json> of(const std::string& name) const {
    std::lock_guard lock(state_->mutex);
    std::vector<Json> found;
    for (const auto& [event, payload] : state_->events) {
      if (event == name) found.push_back(payload);
    }
    return found;
  }

  // Waits until `count` events of that name have come; the limit only guards against a hang.
  std::vector<Json> wait_for(const std::string& name, std::size_t count = 1) const {
    std::unique_lock lock(state_->mutex);
    bool arrived = state_->changed.wait_for(lock, std::chrono::seconds(60), [&] {
      std::size_t n = 0;
      for (const auto& event : state_->events) n += event.first == name;
      return n >= count;
    });
    lock.unlock();
    if (!arrived) ADD_FAILURE() << "no " << count << " \"" << name << "\" events came";
    return of(name);
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::string, Json>> events;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Stands still until the test moves it.
class ManualClock {
 public:
  ble::Clock::time_point now() const { return ble::Clock::time_point(ble::Clock::duration(ticks_.load())); }
  void advance(ble::Clock::duration by) { ticks_ += by.count(); }

 private:
  std::atomic<ble::Clock::rep> ticks_{ble::Clock::now().time_since_epoch().count()};
};

// A command's answer as the page would read it: the JSON, or "error: " and the text.
inline std::string answer(ble::Answer task) {
  auto result = run(std::move(task));
  return result ? result->dump() : "error: " + result.error();
}

// Waits for a condition the test needs; the limit only guards against a hang.
template <class Condition>
bool eventually(Condition condition) {
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace test_support
