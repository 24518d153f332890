#pragma once
// The page's list of sound devices, with ids that survive restarts and readable names, and
// finding a device again from a remembered choice. Nothing is cached: every call asks the
// audio system afresh.

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "modem/audio/audio_host.hpp"

namespace modem::audio {

// A device as the page sees it, and a device choice: an empty id is the default device; the
// name finds the device when the id no longer does.
struct DeviceEntry {
  std::string id;
  std::string name;
};

struct DeviceList {
  std::vector<DeviceEntry> inputs;
  std::vector<DeviceEntry> outputs;
};

nlohmann::ordered_json to_json(const DeviceList& list);

// "alsa:plughw:CARD=Device,DEV=0".
std::string device_id(const AudioHost& host, const DeviceInfo& device);

// The devices with a readable name, by direction, in the order the audio system gives them.
// Fails with "could not list the sound devices: {}".
std::expected<DeviceList, std::string> list_devices(AudioHost& host);

// Repeated names get " (2)", " (3)", ... in order.
void name_apart(std::vector<DeviceEntry>& entries);

// The device of the choice for capture (`capture`) or playback: by id, else by its listed
// name. Fails with "this computer has no sound {input|output} device" or "the sound
// {input|output} device "{name or id}" is not connected".
std::expected<DeviceInfo, std::string> find_device(AudioHost& host, const DeviceEntry& choice, bool capture);

// The device's description, or its name when it has none.
std::string description_or_name(const DeviceInfo& device);

// The found device's id and readable name (its description when it has no label).
std::expected<DeviceEntry, std::string> describe(AudioHost& host, const DeviceEntry& choice, bool capture);

}  // namespace modem::audio
