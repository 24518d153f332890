/*
 * Builds a normalized sighting from BlueZ properties and limits how often changes go out. offer()
 * answers at once or parks the change in the device's row; a parked one leaves only through a
 * later offer() or due(), so due() has to be polled.
 */
#include "ble/sightings.hpp"

#include <algorithm>

namespace ble {

Sighting sighting_of(const bluez::DeviceProperties& device) {
  Sighting sighting;
  sighting.name = device.alias.value_or(device.name.value_or(""));
  for (auto uuid : device.uuids) {
    for (char& c : uuid) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    sighting.services.push_back(std::move(uuid));
  }
  // std::unique drops only neighbouring repeats, hence the sort; the fixed order also lets offer()
  // see the same set of services as equal.
  std::sort(sighting.services.begin(), sighting.services.end());
  sighting.services.erase(std::unique(sighting.services.begin(), sighting.services.end()), sighting.services.end());
  sighting.rssi = device.rssi.value_or(0);
  return sighting;
}

std::optional<Sighting> ReportTable::offer(const std::string& id, Sighting sighting, Clock::time_point now) {
  auto row = rows_.find(id);
  if (row == rows_.end()) {
    rows_.emplace(id, Seen{sighting, std::nullopt, now});
    return sighting;
  }
  Seen& seen = row->second;
  if (seen.last == sighting) {
    seen.pending.reset();
    return std::nullopt;
  }
  if (now - seen.at >= interval_) {
    seen.last = sighting;
    seen.at = now;
    seen.pending.reset();
    return sighting;
  }
  // `at` stays at the last send: with a 1 s interval, changes at 0.3 s and 0.9 s still fall due at
  // 1 s.
  seen.pending = std::move(sighting);
  return std::nullopt;
}

std::vector<std::pair<std::string, Sighting>> ReportTable::due(Clock::time_point now) {
  std::vector<std::pair<std::string, Sighting>> sends;
  for (auto& [id, seen] : rows_) {
    if (!seen.pending || now - seen.at < interval_) continue;
    seen.last = std::move(*seen.pending);
    seen.pending.reset();
    seen.at = now;
    sends.emplace_back(id, seen.last);
  }
  return sends;
}

}  // namespace ble
