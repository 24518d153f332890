#pragma once
// The events a family's emitter sent, in order, for a test to wait on: by name, or by name and
// what the payload holds.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/emitter.hpp"

namespace test_support {

struct Event {
  std::string name;
  nlohmann::json payload;
};

class Events {
 public:
  // An emitter of the family (its notes also on standard error) that records into this.
  common::Emitter emitter(const std::string& family) {
    return common::family_emitter(family, [state = state_](std::string_view name, const nlohmann::json& payload) {
      {
        std::lock_guard lock(state->mutex);
        state->events.push_back({std::string(name), payload});
      }
      state->changed.notify_all();
    });
  }

  std::vector<Event> all() const {
    std::lock_guard lock(state_->mutex);
    return state_->events;
  }
  std::vector<nlohmann::json> named(const std::string& name) const {
    std::vector<nlohmann::json> out;
    for (auto& e : all()) {
      if (e.name == name) out.push_back(e.payload);
    }
    return out;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (auto& e : all()) out.push_back(e.name);
    return out;
  }

  // Waits (bounded) for an event of that name whose payload `holds`; gives it, or nothing.
  std::optional<nlohmann::json> wait_for(
      const std::string& name, std::function<bool(const nlohmann::json&)> holds = [](const nlohmann::json&) { return true; },
      std::chrono::seconds limit = std::chrono::seconds(120)) const {
    std::unique_lock lock(state_->mutex);
    std::optional<nlohmann::json> found;
    state_->changed.wait_for(lock, limit, [&] {
      for (const auto& e : state_->events) {
        if (e.name == name && holds(e.payload)) {
          found = e.payload;
          return true;
        }
      }
      return false;
    });
    return found;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Event> events;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace test_support
