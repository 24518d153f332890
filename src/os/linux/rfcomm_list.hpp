#pragma once
// The Bluetooth serial ports of this machine for the page: the bound RFCOMM ports (from
// sysfs), the paired devices that offer the Serial Port Profile but have no bound port yet
// (from BlueZ on the system bus), and the port numbers already taken.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "runtime/runtime.hpp"
#include "serial/entry.hpp"
#include "serial/mac.hpp"

namespace os::linux::rfcomm {

struct BoundPort {
  std::uint32_t number;  // N of /dev/rfcommN
  serial::Mac address;
};

struct PairedDevice {
  serial::Mac address;
  std::optional<std::string> name;
  bool serial = false;  // offers the Serial Port Profile
};

struct UnboundDevice {
  std::string bt_address;
  std::optional<std::string> bt_name;
};

struct Listing {
  std::vector<serial::SerialEntry> ports;
  std::vector<UnboundDevice> unbound;
  std::vector<std::uint32_t> taken;
};

// The rfcommN entries of the tty class folder whose `address` holds a device address other than
// all zeros, in ascending N. A folder that cannot be read has none.
std::vector<BoundPort> bound_ports(const std::filesystem::path& tty_class);

// BlueZ's paired devices, asked once on the system bus ($DBUS_SYSTEM_BUS_ADDRESS, else the
// standard socket). When BlueZ cannot be asked, one line goes to standard error and there are
// none.
std::vector<PairedDevice> paired_devices();

// Bound ports carry the names of paired devices at their address; paired serial devices
// without a bound port are offered for binding.
Listing combine(const std::vector<BoundPort>& bound, const std::vector<PairedDevice>& paired);

// Never fails; blocks for sysfs and the bus.
Listing list(const std::filesystem::path& tty_class = "/sys/class/tty");

// {ports, unbound, taken}.
nlohmann::ordered_json to_json(const Listing& listing);

// The answer of os_invoke's "bluetooth_serial_list": the listing, made on the blocking pool.
runtime::Task<common::Result<nlohmann::ordered_json>> os_invoke_bluetooth_serial_list();

}  // namespace os::linux::rfcomm
