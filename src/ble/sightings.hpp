#pragma once
// What a scan shows the page: one sighting per device, reported at most once per interval per
// device and always with the device's latest state; a report equal to the last one sent is
// never repeated.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ble/bluez/device.hpp"

namespace ble {

using Clock = std::chrono::steady_clock;

struct Sighting {
  std::string name;                   // alias, else name, else ""
  std::vector<std::string> services;  // advertised UUIDs, lower case, sorted, no repeats
  std::int16_t rssi = 0;              // dBm, 0 when unknown

  bool operator==(const Sighting&) const = default;
};

Sighting sighting_of(const bluez::DeviceProperties& device);

class ReportTable {
 public:
  explicit ReportTable(Clock::duration interval) : interval_(interval) {}

  // The sighting to send now, if any. A change inside the interval is held back as pending
  // (the latest one wins); a return to what was last sent drops it.
  std::optional<Sighting> offer(const std::string& id, Sighting sighting, Clock::time_point now);
  // The pending sightings whose interval has passed, by id in ascending byte order; they count
  // as sent at `now`.
  std::vector<std::pair<std::string, Sighting>> due(Clock::time_point now);
  // A new scan reports every device afresh.
  void clear() { rows_.clear(); }

 private:
  struct Seen {
    Sighting last;
    std::optional<Sighting> pending;
    Clock::time_point at;
  };
  Clock::duration interval_;
  std::map<std::string, Seen> rows_;
};

}  // namespace ble
