#pragma once
// A connected device's characteristics as the page sees them, and the lookup of one by UUID.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ble/bluez/gatt.hpp"

namespace ble {

// One {service, uuid, read, write, writeWithoutResponse, notify, indicate} per characteristic;
// services in ascending UUID order, the characteristics of each likewise.
nlohmann::ordered_json describe_characteristics(const std::vector<bluez::Service>& services);

// The first characteristic with the canonical UUID in the order above, so a UUID two services
// share resolves to the service with the lower UUID.
std::optional<bluez::Characteristic> find_characteristic(const std::vector<bluez::Service>& services,
                                                         const std::string& uuid);

}  // namespace ble
