#pragma once
// The page's list of CM108-style sound cards that can key a transmitter: the answer of
// `modem_ptt_devices`.

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "os/linux/hidraw_list.hpp"

namespace modem {

// {path, vendorId, productId, name, manufacturer, serialNumber, accessible, soundCard}.
nlohmann::ordered_json hid_device_json(const os::linux::hid::HidDevice& device);

// The CM108-style hidraw devices, sorted by name and then by path, as a JSON array.
std::expected<nlohmann::ordered_json, std::string> ptt_device_listing(const os::linux::hid::Roots& roots = {});

}  // namespace modem
