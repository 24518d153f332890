#pragma once
// One transmission's thread with its stop flag: started once, asked to stop from any thread,
// and known to have finished once everything it held is released.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace sending {

class Transmission {
 public:
  using Work = std::move_only_function<void(std::shared_ptr<const std::atomic<bool>> stop)>;

  // Runs `work` on a new thread named `name`; fails with the system's text.
  static std::expected<Transmission, std::string> start(std::string name, Work work);

  Transmission(Transmission&&) noexcept = default;
  Transmission& operator=(Transmission&&) noexcept;
  // Waits for a thread that has finished; one that has not is left to end on its own.
  ~Transmission();

  void stop() { shared_->stop.exchange(true); }
  // True once `work` has returned.
  bool finished() const;
  // Raises the stop flag and waits at most `limit` for the thread. False when it has not ended
  // by then: it goes on alone, sees the flag at its next step and never keys after it.
  bool stop_and_join(std::chrono::milliseconds limit);

 private:
  struct Shared {
    std::atomic<bool> stop{false};
    mutable std::mutex mutex;
    std::condition_variable ended;
    bool finished = false;
  };
  Transmission(std::shared_ptr<Shared> shared, std::thread thread)
      : shared_(std::move(shared)), thread_(std::move(thread)) {}
  void release();

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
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
