#pragma once
// The limiter of download progress events: the first piece always makes an event, then at most
// one per interval. Shared by the bundle, installer and map-region downloads.

#include <chrono>
#include <optional>

namespace update {

inline constexpr std::chrono::milliseconds kProgressEvery{250};

class Throttle {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Throttle(Clock::duration every = kProgressEvery) : every_(every) {}

  // Whether an event is due at `now`; if so, `now` becomes the last event. A `now` before the
  // last event counts as no time passed.
  bool due(Clock::time_point now);

 private:
  std::optional<Clock::time_point> last_;
  Clock::duration every_;
};

}  // namespace update
