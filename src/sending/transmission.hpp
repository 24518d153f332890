#pragma once
// One transmission's thread with its stop flag: started once, asked to stop from any thread,
// and known to have finished once everything it held is released.

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/bounded_thread.hpp"

namespace sending {

class Transmission {
 public:
  using Work = std::move_only_function<void(std::shared_ptr<const std::atomic<bool>> stop)>;

  // Runs `work` on a new thread named `name`; fails with the system's text.
  static std::expected<Transmission, std::string> start(std::string name, Work work);

  void stop() { stop_->store(true); }
  // True once `work` has returned and released what it held.
  bool finished() const { return thread_.finished(); }
  // Raises the stop flag and waits at most `limit` for the thread. False when it has not ended
  // by then: it goes on alone, sees the flag at its next step and never keys after it.
  bool stop_and_join(std::chrono::milliseconds limit);

 private:
  Transmission(std::shared_ptr<std::atomic<bool>> stop, common::BoundedThread thread)
      : stop_(std::move(stop)), thread_(std::move(thread)) {}

  std::shared_ptr<std::atomic<bool>> stop_;
  common::BoundedThread thread_;  // dropped unfinished, it ends on its own
};

// A page load waits this long for a transmission to see its stop flag.
inline constexpr std::chrono::milliseconds kStopWait{3000};

// Where a family keeps its transmission, finished or not, until the next one replaces it.
class TransmissionSlot {
 public:
  // Whether the slot holds a transmission whose thread has not finished.
  bool sending() const;
  // Replaces what the slot held (a finished transmission, not waited for).
  void put(Transmission transmission);
  // Starts a transmission and puts it in; fails with the system's text.
  std::expected<void, std::string> start(std::string name, Transmission::Work work);
  // Raises the stop flag of the transmission in the slot, if any.
  void stop();
  // Takes the transmission out, stops it and waits for it at most `limit`.
  void stop_and_wait(std::chrono::milliseconds limit = kStopWait);

 private:
  mutable std::mutex mutex_;
  std::optional<Transmission> transmission_;
};

}  // namespace sending
