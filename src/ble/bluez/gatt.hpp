#pragma once
// A connected device's GATT services and characteristics as BlueZ lists them.

#include <cstdint>
#include <string>
#include <vector>

#include "ble/bluez/client.hpp"

namespace ble::bluez {

// GATT characteristic property bits (Bluetooth Core Specification, Vol 3, Part G, 3.3.1.1).
enum PropertyBit : std::uint8_t {
  kBroadcast = 0x01,
  kRead = 0x02,
  kWriteWithoutResponse = 0x04,
  kWrite = 0x08,
  kNotify = 0x10,
  kIndicate = 0x20,
  kSignedWrite = 0x40,
  kExtendedProperties = 0x80,
};

struct Characteristic {
  std::string path;
  std::string uuid;  // as BlueZ wrote it
  std::uint8_t properties = 0;
};

struct Service {
  std::string path;
  std::string uuid;
  std::vector<Characteristic> characteristics;
};

// BlueZ's characteristic flags ("read", "write-without-response", …) as property bits; flags
// with no bit of their own ("reliable-write", "encrypt-read", …) are left out.
std::uint8_t property_bits(const std::vector<std::string>& flags);

// The services of the device at `device_path` and their characteristics, in BlueZ's order
// (by object path, which follows the attribute handles).
std::vector<Service> services_of(const ManagedObjects& objects, const std::string& device_path);

}  // namespace ble::bluez
