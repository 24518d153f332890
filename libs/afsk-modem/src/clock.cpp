/*
 * Supplies one process-wide clock, with waits on steady time so that setting the system date moves
 * no deadline.
 */
#include "afsk_modem/clock.hpp"

#include <thread>

namespace afsk_modem {
namespace {

class SystemClock final : public Clock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(duration d) override { std::this_thread::sleep_for(d); }
  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point deadline) override {
    // May also return on a notify or spuriously, so a return does not prove that the deadline has
    // passed.
    cv.wait_until(lock, deadline);
  }
  std::int64_t wall_ns() override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  }
};

}  // namespace

Clock& Clock::system() {
  static SystemClock clock;
  return clock;
}

}  // namespace afsk_modem
