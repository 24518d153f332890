/*
 * Picks one device's services and characteristics out of BlueZ's flat object list by following the
 * object paths that tie a characteristic to its service and a service to its device. The GVariant
 * pointers used on the way are borrowed from the list, while the result holds copies.
 */
#include "ble/bluez/gatt.hpp"

#include <string_view>

namespace ble::bluez {

namespace {

GVariant* interface_of(const std::map<std::string, Variant>& interfaces, const char* name) {
  auto found = interfaces.find(name);
  return found == interfaces.end() ? nullptr : found->second.get();
}

}  // namespace

std::uint8_t property_bits(const std::vector<std::string>& flags) {
  static constexpr std::pair<std::string_view, std::uint8_t> kBits[] = {
      {"broadcast", kBroadcast},
      {"read", kRead},
      {"write-without-response", kWriteWithoutResponse},
      {"write", kWrite},
      {"notify", kNotify},
      {"indicate", kIndicate},
      {"authenticated-signed-writes", kSignedWrite},
      {"extended-properties", kExtendedProperties},
  };
  std::uint8_t bits = 0;
  for (const auto& flag : flags) {
    for (const auto& [name, bit] : kBits) {
      // Names match as a whole, so "write-without-response" sets 0x04 and not 0x08 as well. The
      // flags "read" and "notify" give 0x02 | 0x10 = 0x12.
      if (flag == name) bits |= bit;
    }
  }
  return bits;
}

std::vector<Service> services_of(const ManagedObjects& objects, const std::string& device_path) {
  std::vector<Service> services;
  for (const auto& [path, interfaces] : objects) {
    GVariant* service = interface_of(interfaces, kServiceInterface);
    // A missing Device entry compares unequal to the path, so such a service is passed over.
    if (!service || path_in(service, "Device") != device_path) continue;
    services.push_back(Service{path, text_in(service, "UUID").value_or(""), {}});
  }
  for (auto& service : services) {
    for (const auto& [path, interfaces] : objects) {
      GVariant* characteristic = interface_of(interfaces, kCharacteristicInterface);
      if (!characteristic || path_in(characteristic, "Service") != service.path) continue;
      service.characteristics.push_back(
          Characteristic{path, text_in(characteristic, "UUID").value_or(""),
                         property_bits(texts_in(characteristic, "Flags").value_or(std::vector<std::string>{}))});
    }
  }
  return services;
}

}  // namespace ble::bluez
