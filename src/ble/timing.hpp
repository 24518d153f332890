#pragma once
// Every time rule of the Bluetooth LE central in one place, with the clock they are read
// against; tests replace the clock and shorten the waits they do not look at.

#include <chrono>
#include <functional>

namespace ble {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Timing {
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  Clock::duration report_every = 1s;   // at most one "ble-device" per device
  Clock::duration tick = 500ms;        // held-back reports and link checks
  Clock::duration forget_heard = 60s;  // a device not heard for this long is forgotten
  Clock::duration search = 10s;        // a connect scanning for its device
  Clock::duration look_every = 250ms;  // how often a search looks again
  Clock::duration fallback_window = 5s;
  Clock::duration name_settle = 1500ms;  // the fallback window closes this long after the name is heard
  std::chrono::milliseconds connect_limit = 20s;
  std::chrono::milliseconds discover_limit = 20s;
  std::chrono::milliseconds operation_limit = 10s;  // a write or a subscription
};

}  // namespace ble
