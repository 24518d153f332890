/*
 * Reduces BlueZ device properties to names and an address, keeps the latest entry per address with
 * the time it was heard, and picks another address when the dialled one fails. The table takes no
 * lock itself; BleManager guards it with heard_mutex_.
 */
#include "ble/heard.hpp"

#include <algorithm>

namespace ble {

HeardDevice heard_of(const bluez::DeviceProperties& device) {
  HeardDevice heard;
  if (device.alias) heard.names.push_back(*device.alias);
  if (device.name && (heard.names.empty() || heard.names.front() != *device.name)) heard.names.push_back(*device.name);
  heard.address = device.address;
  heard.random = device.address_type == bluez::AddressType::Random;
  return heard;
}

void HeardTable::put(HeardDevice device, Clock::time_point now, Clock::duration forget_after) {
  std::erase_if(devices_, [&](const auto& entry) { return now - entry.second.second >= forget_after; });
  Address address = device.address;
  devices_.insert_or_assign(address, std::make_pair(std::move(device), now));
}

std::vector<HeardDevice> HeardTable::since(Clock::time_point since) const {
  std::vector<HeardDevice> heard;
  for (const auto& [address, entry] : devices_) {
    if (entry.second >= since) heard.push_back(entry.first);
  }
  return heard;
}

std::optional<Address> other_address(const std::vector<HeardDevice>& heard, const std::vector<Address>& known,
                                     const Address& target, std::string_view name) {
  auto is_known = [&](const Address& address) { return std::find(known.begin(), known.end(), address) != known.end(); };
  for (const auto& device : heard) {
    // With requested address A and alias B, a failed dial of B returns A here if A was heard.
    if (device.address != target && is_known(device.address)) return device.address;
  }
  if (name.empty()) return std::nullopt;
  for (const auto& device : heard) {
    // The target itself was heard, so it has not moved and a namesake is taken for another device.
    if (device.address == target) return std::nullopt;
  }
  const HeardDevice* match = nullptr;
  for (const auto& device : heard) {
    if (is_known(device.address)) continue;
    if (std::find(device.names.begin(), device.names.end(), name) == device.names.end()) continue;
    // Two unknown devices share the name, so neither is chosen.
    if (match) return std::nullopt;
    match = &device;
  }
  if (!match || !match->random) return std::nullopt;
  return match->address;
}

}  // namespace ble
