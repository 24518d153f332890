/*
 * Filters the machine's HID devices down to the CM108-style ones and turns them into a sorted JSON
 * array; a listing error is passed on unchanged.
 */
#include "modem/ptt_devices.hpp"

#include <algorithm>

#include "modem/cm108.hpp"

namespace modem {

nlohmann::ordered_json hid_device_json(const os::linux::hid::HidDevice& d) {
  nlohmann::ordered_json j;
  j["path"] = d.path;
  j["vendorId"] = d.vendor_id;
  j["productId"] = d.product_id;
  j["name"] = d.name;
  j["manufacturer"] = d.manufacturer;
  j["serialNumber"] = d.serial_number;
  j["accessible"] = d.accessible;
  j["soundCard"] = d.sound_card;
  return j;
}

std::expected<nlohmann::ordered_json, std::string> ptt_device_listing(const os::linux::hid::Roots& roots) {
  auto devices = os::linux::hid::list(roots);
  if (!devices) return std::unexpected(devices.error());
  std::vector<os::linux::hid::HidDevice> kept;
  std::copy_if(devices->begin(), devices->end(), std::back_inserter(kept), cm108::is_cm108);
  // Paths compare as text, so among equal names /dev/hidraw10 comes before /dev/hidraw2.
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
    return a.name != b.name ? a.name < b.name : a.path < b.path;
  });
  // Made as an array explicitly, since a default json value is null and an empty list must give
  // [].
  auto out = nlohmann::ordered_json::array();
  for (const auto& d : kept) out.push_back(hid_device_json(d));
  return out;
}

}  // namespace modem
