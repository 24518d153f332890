#pragma once
// Choosing the CM108-style sound card that keys the transmitter (USB vendor 0x0D8C, or the
// compatible interface 0x1209:0x7388) among the machine's hidraw devices, and its GPIO reports.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "os/linux/hidraw_list.hpp"

namespace modem::cm108 {

using os::linux::hid::HidDevice;

// The page's choice; empty texts and zero ids are "not given".
struct Request {
  std::string path;
  std::string name;
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
};

// The modem's sound devices, to match a CM108 device with the card the modem plays through.
struct SoundHint {
  std::vector<std::string> device_names;  // ALSA device names, "plughw:CARD=Device,DEV=0"
  std::vector<std::string> descriptions;  // their listed descriptions
};

bool is_cm108(const HidDevice& device);

// The device to key with, or why there is none.
std::expected<HidDevice, std::string> choose(const std::vector<HidDevice>& devices, const Request& request,
                                             const SoundHint& hint);

// Among `list`: the only one, the one at `path`, or the only one that matches the hint.
std::optional<HidDevice> pick_among(const std::string& path, const SoundHint& hint, const std::vector<HidDevice>& list);

bool sound_card_matches(const SoundHint& hint, const HidDevice& device);

// True when `candidate` is the device `known` again, after it was unplugged and plugged in:
// the same USB ids and the same node, sound card or serial number (none of them differing
// where both have one).
bool same_device(const HidDevice& known, const HidDevice& candidate);

// Finding a lost device again: `choose` among the listed devices that are `known` again. It
// never moves the keying to another card, which would key another radio.
std::expected<HidDevice, std::string> find_again(const std::vector<HidDevice>& devices, const HidDevice& known,
                                                 const Request& request, const SoundHint& hint);

// "C-Media USB Headphone Set (0d8c:013c)".
std::string label(const HidDevice& device);

// The output report after the report number: 0x00, GPIO data, GPIO direction, 0x00, for GPIO
// pin 1..4 (any other pin is 3).
std::array<std::uint8_t, 4> report(std::uint8_t pin, bool keyed);

}  // namespace modem::cm108
