#pragma once
// The page names a Bluetooth LE device by its address, in any form serial::parse_mac reads.

#include <expected>
#include <string>
#include <string_view>

#include "serial/mac.hpp"

namespace ble {

using Address = serial::Mac;

// Fails with "'{}' is not a Bluetooth device address", quoting the id as the page sent it.
std::expected<Address, std::string> parse_device_id(std::string_view id);

}  // namespace ble
