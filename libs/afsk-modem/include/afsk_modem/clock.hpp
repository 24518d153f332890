#pragma once
// The time source of the transmit controller and the keyer's watchdog: the system's monotonic
// and wall clocks in the program, a clock the test moves by hand in tests.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace afsk_modem {

class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;

  virtual ~Clock() = default;
  virtual time_point now() = 0;
  virtual void sleep_for(duration d) = 0;
  // Waits on `cv` with `lock` held until notified or until `deadline`; it may return early,
  // so callers look at their state again after it.
  virtual void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point deadline) = 0;
  // Nanoseconds since the Unix epoch, negative before it.
  virtual std::int64_t wall_ns() = 0;

  // The system's clocks.
  static Clock& system();
};

}  // namespace afsk_modem
