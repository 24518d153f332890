#pragma once
// The events a module sends, kept in order, for a test to wait on and read.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/event_sink.hpp"

namespace test_support {

struct SentEvent {
  std::string name;
  nlohmann::ordered_json payload;  // keys in the order the module wrote them
};

// A payload's keys in the order they were sent.
inline std::vector<std::string> keys_of(const nlohmann::ordered_json& payload) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : payload.items()) keys.push_back(key);
  return keys;
}

class EventLog {
 public:
  // A task that ends after the test still has somewhere to send to.
  common::EventSink sink() {
    return [state = state_](std::string_view name, const nlohmann::ordered_json& payload) {
      std::lock_guard lock(state->mutex);
      state->events.push_back({std::string(name), payload});
      state->changed.notify_all();
    };
  }

  // Waits until `done` holds for the events so far. A minute is only a guard against a hung
  // test, never a deadline a working build comes near.
  bool wait_until(const std::function<bool(const std::vector<SentEvent>&)>& done) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, std::chrono::minutes(1), [&] { return done(state_->events); });
  }

  std::vector<SentEvent> named(const std::string& name) {
    std::lock_guard lock(state_->mutex);
    std::vector<SentEvent> out;
    for (const auto& e : state_->events) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }

  // The events of that name whose payload's `id` is `id`.
  std::vector<SentEvent> of(const std::string& name, const nlohmann::ordered_json& id) {
    auto events = named(name);
    std::erase_if(events, [&](const auto& e) { return e.payload["id"] != id; });
    return events;
  }

  // Waits for the first such event.
  bool wait_for(const std::string& name, const nlohmann::ordered_json& id) {
    return wait_until([&](const auto& all) {
      for (const auto& e : all) {
        if (e.name == name && e.payload["id"] == id) return true;
      }
      return false;
    });
  }

  // Waits for the first event of that name whose payload `holds`; gives its payload.
  std::optional<nlohmann::json> first(
      const std::string& name,
      const std::function<bool(const nlohmann::json&)>& holds = [](const nlohmann::json&) { return true; }) {
    std::optional<nlohmann::json> found;
    wait_until([&](const auto& all) {
      for (const auto& e : all) {
        if (e.name == name && holds(e.payload)) {
          found = e.payload;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  std::vector<nlohmann::json> payloads(const std::string& name) {
    std::vector<nlohmann::json> out;
    for (auto& e : named(name)) out.push_back(std::move(e.payload));
    return out;
  }

  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (auto& e : all()) out.push_back(std::move(e.name));
    return out;
  }

  std::vector<SentEvent> all() {
    std::lock_guard lock(state_->mutex);
    return state_->events;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<SentEvent> events;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace test_support
