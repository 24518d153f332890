/*
 * Decides which HID device keys the transmitter and builds the bytes that do it. choose drops
 * devices that are not CM108-style, narrows the rest by the requested USB ids, and lets pick_among
 * settle between several by path and then by sound card. find_again first keeps the devices that
 * same_device accepts as the known one and then runs the same choice on them. The functions keep
 * no state: callers pass in a fresh device list each time.
 */
#include "modem/cm108.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>

#include <fmt/format.h>

namespace modem::cm108 {
namespace {

// The result is a view into the caller's text, so that text must outlive it. Text of nothing but
// white space gives an empty view.
std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char matters: std::tolower is undefined for negative values, which a
  // plain char can hold for non-ASCII bytes.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string not_plugged_in(const Request& request) {
  const std::string what =
      request.name.empty() ? fmt::format("{:04x}:{:04x}", request.vendor_id, request.product_id) : request.name;
  return fmt::format("the CM108 device chosen to key the transmitter ({}) is not plugged in", what);
}

// Compares whole pieces between ':' and ',', not substrings: "plughw:CARD=Device,DEV=0" splits
// into "plughw", "CARD=Device" and "DEV=0", so a needle "CARD=Dev" does not match.
bool has_piece(std::string_view name, std::string_view needle) {
  for (std::size_t at = 0;;) {
    const auto end = name.find_first_of(":,", at);
    // For the last piece end is npos; the length is then huge and substr cuts it to what is left.
    if (name.substr(at, end - at) == needle) return true;
    if (end == std::string_view::npos) return false;
    at = end + 1;
  }
}

}  // namespace

bool is_cm108(const HidDevice& d) { return d.vendor_id == 0x0D8C || (d.vendor_id == 0x1209 && d.product_id == 0x7388); }

bool sound_card_matches(const SoundHint& hint, const HidDevice& device) {
  // A known sound card decides alone; the descriptions are consulted just for devices without one.
  if (!device.sound_card.empty()) {
    const std::string needle = "CARD=" + device.sound_card;
    return std::any_of(hint.device_names.begin(), hint.device_names.end(),
                       [&](const std::string& name) { return has_piece(name, needle); });
  }
  const std::string name = lower(trim(device.name));
  // An empty name would be found in any description and so match every card.
  if (name.empty()) return false;
  return std::any_of(hint.descriptions.begin(), hint.descriptions.end(),
                     [&](const std::string& d) { return lower(d).find(name) != std::string::npos; });
}

std::optional<HidDevice> pick_among(const std::string& path, const SoundHint& hint, const std::vector<HidDevice>& list) {
  if (list.empty()) return std::nullopt;
  // A lone device wins even when its path differs from the requested one, as a node's path can
  // change on replugging.
  if (list.size() == 1) return list.front();
  if (!path.empty())
    for (const auto& d : list)
      if (d.path == path) return d;
  std::optional<HidDevice> match;
  for (const auto& d : list) {
    if (!sound_card_matches(hint, d)) continue;
    // Two cards fitting the hint leave the choice open, so neither is taken.
    if (match) return std::nullopt;
    match = d;
  }
  return match;
}

std::expected<HidDevice, std::string> choose(const std::vector<HidDevice>& devices, const Request& request,
                                             const SoundHint& hint) {
  std::vector<HidDevice> candidates;
  std::copy_if(devices.begin(), devices.end(), std::back_inserter(candidates), is_cm108);
  if (request.vendor_id != 0) {
    std::vector<HidDevice> kept;
    for (const auto& d : candidates)
      if (d.vendor_id == request.vendor_id && d.product_id == request.product_id) kept.push_back(d);
    if (kept.empty()) return std::unexpected(not_plugged_in(request));
    // Between devices with the requested ids an undecided pick falls back to the first listed.
    // Without requested ids the same doubt is an error further down.
    return pick_among(request.path, hint, kept).value_or(kept.front());
  }
  if (candidates.empty()) return std::unexpected(std::string("no CM108-style USB sound card is plugged in to key the transmitter"));
  if (auto picked = pick_among(request.path, hint, candidates)) return *picked;
  return std::unexpected(std::string("several CM108-style USB sound cards are plugged in: choose the one that keys this radio"));
}

bool same_device(const HidDevice& known, const HidDevice& candidate) {
  if (known.vendor_id != candidate.vendor_id || known.product_id != candidate.product_id) return false;
  auto both = [](const std::string& a, const std::string& b) { return !a.empty() && !b.empty(); };
  // Contradictions are checked first: the same path with two different serial numbers is a
  // different device. A value missing on either side contradicts nothing.
  if (both(known.serial_number, candidate.serial_number) && known.serial_number != candidate.serial_number) return false;
  if (both(known.sound_card, candidate.sound_card) && known.sound_card != candidate.sound_card) return false;
  // At least one positive match is needed as well. A card that moves to another node still passes
  // by its sound card or serial number; empty values never count as equal.
  return known.path == candidate.path || (!known.sound_card.empty() && known.sound_card == candidate.sound_card) ||
         (!known.serial_number.empty() && known.serial_number == candidate.serial_number);
}

std::expected<HidDevice, std::string> find_again(const std::vector<HidDevice>& devices, const HidDevice& known,
                                                 const Request& request, const SoundHint& hint) {
  std::vector<HidDevice> same;
  for (const auto& d : devices)
    if (is_cm108(d) && same_device(known, d)) same.push_back(d);
  if (same.empty())
    return std::unexpected(fmt::format("the CM108 device chosen to key the transmitter ({}) is not plugged in", label(known)));
  return choose(same, request, hint);
}

std::string label(const HidDevice& device) {
  const std::string_view name = trim(device.name);
  return fmt::format("{} ({:04x}:{:04x})", name.empty() ? std::string_view("USB sound card") : name, device.vendor_id,
                     device.product_id);
}

std::array<std::uint8_t, 4> report(std::uint8_t pin, bool keyed) {
  // Out-of-range pins are replaced before the shift, which would otherwise go wrong for pin 0.
  if (pin < 1 || pin > 4) pin = 3;
  const auto mask = static_cast<std::uint8_t>(1u << (pin - 1));
  // The direction bit is set when unkeyed too, so the pin stays an output and is driven low. Pin 3
  // has mask 0x04: keyed gives 00 04 04 00, unkeyed 00 00 04 00.
  return {0x00, keyed ? mask : std::uint8_t{0x00}, mask, 0x00};
}

}  // namespace modem::cm108
