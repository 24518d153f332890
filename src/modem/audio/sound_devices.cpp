/*
 * Turns the audio host's devices into a list for the page, and a remembered choice back into a
 * device. An id is the host's name, a colon and the PCM name, so device_id and parse_id must stay
 * the inverse of each other. list_devices fills both directions and then numbers repeated names.
 * find_device tries the id first and falls back to that same listing, so a remembered name matches
 * in its numbered form. describe builds on find_device to turn a choice into a concrete id and
 * name.
 */
#include "modem/audio/sound_devices.hpp"

#include <map>
#include <optional>

#include <fmt/format.h>

#include "os/linux/audio_label.hpp"

namespace modem::audio {
namespace {

// The PCM name of an id of this host, or none for an id it cannot read.
std::optional<std::string_view> parse_id(const AudioHost& host, std::string_view id) {
  // Splits at the first colon because the PCM name can hold colons too: with a host named "alsa",
  // "alsa:plughw:CARD=Device,DEV=0" gives "plughw:CARD=Device,DEV=0". The result points into id,
  // which must outlive it.
  const auto colon = id.find(':');
  if (colon == std::string_view::npos || id.substr(0, colon) != host.name()) return std::nullopt;
  return id.substr(colon + 1);
}

bool fits(const DeviceInfo& device, bool capture) { return capture ? device.captures() : device.plays(); }

std::optional<DeviceInfo> by_id(AudioHost& host, std::string_view id, bool capture) {
  auto pcm = parse_id(host, id);
  if (!pcm) return std::nullopt;
  auto device = host.device(*pcm);
  // A device of the wrong direction counts as not found, so find_device goes on to try the name.
  if (!device || !fits(*device, capture)) return std::nullopt;
  return device;
}

// A device without a label is left out, and of two with the same id the first stays.
void add(std::vector<DeviceEntry>& list, const std::string& id, const std::string& description) {
  auto name = os::linux::audio::label(id, description);
  if (!name) return;
  for (const auto& entry : list)
    if (entry.id == id) return;
  list.push_back({id, std::move(*name)});
}

}  // namespace

nlohmann::ordered_json to_json(const DeviceList& list) {
  auto entries = [](const std::vector<DeviceEntry>& from) {
    // Starting from an explicit array makes an empty list come out as [] and not null.
    auto array = nlohmann::ordered_json::array();
    for (const auto& e : from) array.push_back({{"id", e.id}, {"name", e.name}});
    return array;
  };
  return {{"inputs", entries(list.inputs)}, {"outputs", entries(list.outputs)}};
}

std::string device_id(const AudioHost& host, const DeviceInfo& device) {
  return fmt::format("{}:{}", host.name(), device.pcm);
}

std::string description_or_name(const DeviceInfo& device) { return device.description.value_or(device.pcm); }

std::expected<DeviceList, std::string> list_devices(AudioHost& host) {
  auto devices = host.devices();
  if (!devices) return std::unexpected(fmt::format("could not list the sound devices: {}", devices.error()));
  DeviceList list;
  for (const auto& device : *devices) {
    if (!device.description) continue;
    const std::string id = device_id(host, device);
    if (device.captures()) add(list.inputs, id, *device.description);
    if (device.plays()) add(list.outputs, id, *device.description);
  }
  // Numbered per list, so a device that both captures and plays can have a number in one list and
  // none in the other.
  name_apart(list.inputs);
  name_apart(list.outputs);
  return list;
}

void name_apart(std::vector<DeviceEntry>& entries) {
  std::vector<std::string> before;
  before.reserve(entries.size());
  for (const auto& e : entries) before.push_back(e.name);
  std::map<std::string, std::size_t> earlier;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // A new name starts at 0 in the map: of three entries "USB", the first keeps its name, the
    // second (count 1) becomes "USB (2)" and the third "USB (3)".
    const std::size_t count = earlier[before[i]]++;
    if (count > 0) entries[i].name = fmt::format("{} ({})", before[i], count + 1);
  }
}

std::expected<DeviceInfo, std::string> find_device(AudioHost& host, const DeviceEntry& choice, bool capture) {
  const std::string_view kind = capture ? "input" : "output";
  if (choice.id.empty()) {
    auto fallback = host.default_device();
    if (!fallback) return std::unexpected(fmt::format("this computer has no sound {} device", kind));
    if (auto full = host.device(fallback->pcm)) return *full;
    return *fallback;
  }
  if (auto device = by_id(host, choice.id, capture)) return *device;
  if (!choice.name.empty()) {
    // A failed listing is not reported as such; it ends in the "not connected" error below.
    if (auto listed = list_devices(host)) {
      const auto& entries = capture ? listed->inputs : listed->outputs;
      for (const auto& entry : entries) {
        if (entry.name != choice.name) continue;
        // Only the first entry of that name is tried.
        if (auto device = by_id(host, entry.id, capture)) return *device;
        break;
      }
    }
  }
  return std::unexpected(
      fmt::format("the sound {} device \"{}\" is not connected", kind, choice.name.empty() ? choice.id : choice.name));
}

std::expected<DeviceEntry, std::string> describe(AudioHost& host, const DeviceEntry& choice, bool capture) {
  auto device = find_device(host, choice, capture);
  if (!device) return std::unexpected(device.error());
  const std::string id = device_id(host, *device);
  const std::string description = description_or_name(*device);
  return DeviceEntry{id, os::linux::audio::label(id, description).value_or(description)};
}

}  // namespace modem::audio
