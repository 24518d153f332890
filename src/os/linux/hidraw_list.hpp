#pragma once
// The machine's hidraw devices from sysfs: node, USB ids, names, serial number, whether this
// process may write to the node, and the ALSA card on the same USB device. The roots are
// parameters so that tests run on a tree of their own.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace os::linux::hid {

struct HidDevice {
  std::string path;  // the device node, "/dev/hidraw2"
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::string name;
  std::string manufacturer;
  std::string serial_number;
  bool accessible = false;  // the node opens for writing
  std::string sound_card;   // id of the ALSA card on the same USB device
};

struct SoundCardEntry {
  std::filesystem::path usb_path;  // canonical USB device directory
  std::string id;
};

struct Roots {
  std::filesystem::path sys = "/sys";
  std::filesystem::path dev = "/dev";
};

// Every hidraw device in directory order, unfiltered. A missing class directory gives none;
// another failure to read it "could not list HID devices: {}".
std::expected<std::vector<HidDevice>, std::string> list(const Roots& roots = {});

// The USB device directory above a sysfs device: the first directory, from the canonical path
// upwards, that holds a regular file "idVendor".
std::optional<std::filesystem::path> usb_device(const std::filesystem::path& path);

// A sysfs attribute's text, trimmed; empty when it cannot be read as text.
std::string read_trimmed(const std::filesystem::path& path);

// The value of `key` (HID_NAME or HID_UNIQ) in a uevent text, trimmed; empty without it.
std::string uevent_value(std::string_view text, std::string_view key);

// The ALSA cards that sit on a USB device, in directory order.
std::vector<SoundCardEntry> sound_cards(const Roots& roots = {});

}  // namespace os::linux::hid
