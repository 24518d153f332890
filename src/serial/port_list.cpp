#include "serial/port_list.hpp"

#include <libudev.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>

#include <fmt/format.h>

#include "common/os_error.hpp"
#include "common/utf8.hpp"
#include "serial/held_ports.hpp"
#include "serial/manager.hpp"
#include "serial/udev_values.hpp"

namespace serial {
namespace {

struct UdevFree {
  void operator()(udev* u) const { udev_unref(u); }
  void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
  void operator()(udev_device* d) const { udev_device_unref(d); }
};
template <class T>
using Owned = std::unique_ptr<T, UdevFree>;

struct Usb {
  std::uint16_t vendor_id;
  std::uint16_t product_id;
  std::optional<std::string> serial_number;
  std::optional<std::string> manufacturer;
  std::optional<std::string> product;
};
struct Pci {};
struct Bluetooth {};
struct Unknown {};
using PortType = std::variant<Usb, Pci, Bluetooth, Unknown>;

// udev hands out bytes; only UTF-8 counts as text.
std::optional<std::string_view> text(const char* value) {
  if (!value || !common::is_utf8(value)) return std::nullopt;
  return std::string_view(value);
}

std::optional<std::string_view> property(udev_device* device, const char* key) {
  return text(udev_device_get_property_value(device, key));
}

std::optional<std::string> owned(std::optional<std::string_view> value) {
  return value ? std::optional<std::string>(*value) : std::nullopt;
}

std::optional<std::string> name_of(udev_device* device, const char* encoded, const char* plain) {
  return encoded_or_plain(property(device, encoded), property(device, plain));
}

bool is_rfcomm(udev_device* device) {
  auto name = text(udev_device_get_sysname(device));
  return name && name->starts_with("rfcomm");
}

std::optional<std::uint16_t> id_property(udev_device* device, const char* key) {
  auto value = property(device, key);
  return value ? hex_u16(*value) : std::nullopt;
}

// A USB adapter whose tty device carries no ID_BUS: the ids are in the MODALIAS of its USB
// interface, a few levels up.
PortType type_from_interface(udev_device* device) {
  udev_device* at = udev_device_get_parent(device);
  if (!at) return Unknown{};
  for (int moves = 0; moves < 3; ++moves) {
    const char* devtype = udev_device_get_devtype(at);
    if (devtype && !common::is_utf8(devtype)) return Unknown{};
    if (devtype && std::string_view(devtype) == "usb_interface") break;
    udev_device* parent = udev_device_get_parent(at);
    if (!parent) break;
    at = parent;
  }
  auto modalias = property(at, "MODALIAS");
  if (!modalias) return Unknown{};
  auto ids = modalias_ids(*modalias);
  if (!ids) return Unknown{};
  return Usb{ids->vendor, ids->product, std::nullopt, std::nullopt, std::nullopt};
}

// Nothing when the device's USB ids are bad: such a port is not listed.
std::optional<PortType> port_type(udev_device* device) {
  auto bus = property(device, "ID_BUS");
  if (!bus) return is_rfcomm(device) ? PortType{Bluetooth{}} : type_from_interface(device);
  if (*bus == "usb") {
    auto vendor = id_property(device, "ID_VENDOR_ID");
    auto product = id_property(device, "ID_MODEL_ID");
    if (!vendor || !product) return std::nullopt;
    auto manufacturer = name_of(device, "ID_VENDOR_ENC", "ID_VENDOR");
    if (!manufacturer) manufacturer = owned(property(device, "ID_VENDOR_FROM_DATABASE"));
    auto model = name_of(device, "ID_MODEL_ENC", "ID_MODEL");
    if (!model) model = owned(property(device, "ID_MODEL_FROM_DATABASE"));
    return Usb{*vendor, *product, owned(property(device, "ID_SERIAL_SHORT")), manufacturer, model};
  }
  if (*bus == "pci") {
    if (!udev_device_get_property_value(device, "ID_USB_VENDOR_ID") ||
        !udev_device_get_property_value(device, "ID_USB_MODEL_ID")) {
      return Pci{};
    }
    auto vendor = id_property(device, "ID_USB_VENDOR_ID");
    auto product = id_property(device, "ID_USB_MODEL_ID");
    if (!vendor || !product) return std::nullopt;
    return Usb{*vendor, *product, owned(property(device, "ID_USB_SERIAL_SHORT")),
               name_of(device, "ID_USB_VENDOR_ENC", "ID_USB_VENDOR"),
               name_of(device, "ID_USB_MODEL_ENC", "ID_USB_MODEL")};
  }
  return Unknown{};
}

// A built-in (8250) port is listed only when the kernel found a UART behind it: its sysfs
// type is not 0 (unknown). Opening the port to find out would raise DTR and RTS and key a
// radio interface wired to it, so it is never opened here; a port this host holds open is not
// offered again.
bool builtin_port_present(udev_device* device, const std::string& node) {
  if (held_here(node)) return false;
  auto type = text(udev_device_get_sysattr_value(device, "type"));
  if (!type) return false;
  const std::string_view digits = common::trim_white_space(*type);
  unsigned value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return error == std::errc() && end == digits.data() + digits.size() && value != 0;
}

SerialEntry entry_of(std::string port, const PortType& type) {
  if (const auto* usb = std::get_if<Usb>(&type)) {
    return {.port = std::move(port),
            .kind = "usb",
            .vendor_id = usb->vendor_id,
            .product_id = usb->product_id,
            .serial_number = usb->serial_number,
            .manufacturer = usb->manufacturer,
            .product = usb->product};
  }
  if (std::holds_alternative<Bluetooth>(type)) return bluetooth_entry(std::move(port));
  return {.port = std::move(port), .kind = "other"};
}

std::unexpected<std::string> failed(int code) {
  return std::unexpected(fmt::format("failed to list serial ports: {}", common::os_error(code)));
}

}  // namespace

std::expected<std::vector<SerialEntry>, std::string> list_ports() {
  Owned<udev> context(udev_new());
  if (!context) return std::vector<SerialEntry>{};
  Owned<udev_enumerate> scan(udev_enumerate_new(context.get()));
  if (!scan) return failed(ENOMEM);
  if (int r = udev_enumerate_add_match_subsystem(scan.get(), "tty"); r < 0) return failed(-r);
  if (int r = udev_enumerate_scan_devices(scan.get()); r < 0) return failed(-r);

  std::vector<SerialEntry> entries;
  for (auto* item = udev_enumerate_get_list_entry(scan.get()); item; item = udev_list_entry_get_next(item)) {
    Owned<udev_device> device(udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(item)));
    if (!device) continue;
    auto node = text(udev_device_get_devnode(device.get()));
    if (!node || node->empty()) continue;
    std::string port(*node);
    if (udev_device* parent = udev_device_get_parent(device.get())) {
      const char* driver = udev_device_get_driver(parent);
      if (driver && std::string_view(driver) == "serial8250" && !builtin_port_present(device.get(), port)) continue;
    } else if (!is_rfcomm(device.get())) {
      continue;  // consoles and pseudo-terminals
    }
    auto type = port_type(device.get());
    if (!type) continue;
    entries.push_back(entry_of(std::move(port), *type));
  }
  sort_ports(entries);
  return entries;
}

void sort_ports(std::vector<SerialEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return port_sort_key(a.port) < port_sort_key(b.port); });
  // Names that differ only in case sort as equals, in scan order, so two entries of one port
  // need not be neighbours: each port stays once, its first entry.
  std::unordered_set<std::string> seen;
  std::erase_if(entries, [&](const SerialEntry& e) { return !seen.insert(e.port).second; });
}

}  // namespace serial
