/*
 * Turns the device id sent by the page into an address, or into an error text.
 */
#include "ble/device_id.hpp"

#include <fmt/format.h>

namespace ble {

std::expected<Address, std::string> parse_device_id(std::string_view id) {
  auto address = serial::parse_mac(id);
  if (!address) return std::unexpected(fmt::format("'{}' is not a Bluetooth device address", id));
  return *address;
}

}  // namespace ble
