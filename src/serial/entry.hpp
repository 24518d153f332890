#pragma once
// One serial port as the page sees it in a port list: the same record for udev's ports and
// for bound Bluetooth (RFCOMM) ports.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace serial {

struct SerialEntry {
  std::string port;  // the device node, "/dev/ttyUSB0"
  std::string kind;  // "usb", "bluetooth" or "other"
  std::optional<std::uint16_t> vendor_id = std::nullopt;
  std::optional<std::uint16_t> product_id = std::nullopt;
  std::optional<std::string> serial_number = std::nullopt;
  std::optional<std::string> manufacturer = std::nullopt;
  std::optional<std::string> product = std::nullopt;
  std::optional<std::string> bt_address = std::nullopt;  // filled only by the RFCOMM listing
  std::optional<std::string> bt_name = std::nullopt;

  bool operator==(const SerialEntry&) const = default;
};

// A port of kind "bluetooth" known only by its name.
SerialEntry bluetooth_entry(std::string port);

// All nine keys, in the record's order; an absent value is null.
nlohmann::ordered_json to_json(const SerialEntry& entry);

}  // namespace serial
