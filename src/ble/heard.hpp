#pragma once
// The devices heard in the last minute, and the rule that picks another address for a device
// that may have changed its own (a random address).

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ble/bluez/device.hpp"
#include "ble/device_id.hpp"

namespace ble {

using Clock = std::chrono::steady_clock;

struct HeardDevice {
  std::vector<std::string> names;  // alias, then name when it differs; absent ones left out
  Address address{};
  bool random = false;  // BlueZ reports a random address
};

HeardDevice heard_of(const bluez::DeviceProperties& device);

class HeardTable {
 public:
  // Forgets every device last heard `forget_after` or more before `now`, then records this one.
  void put(HeardDevice device, Clock::time_point now, Clock::duration forget_after);
  // The devices last heard at or after `since`, in no particular order.
  std::vector<HeardDevice> since(Clock::time_point since) const;

 private:
  std::map<Address, std::pair<HeardDevice, Clock::time_point>> devices_;
};

// Another address to try for the device dialled at `target`, that the page knows by `name`:
// first a heard address from `known` other than `target`; else, with a name and `target` not
// heard, the one heard device of that exact name outside `known`, if it uses a random address.
std::optional<Address> other_address(const std::vector<HeardDevice>& heard, const std::vector<Address>& known,
                                     const Address& target, std::string_view name);

}  // namespace ble
