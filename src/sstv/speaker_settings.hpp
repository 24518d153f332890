#pragma once
// The speaker copy's settings as the page sets them: which output is the speaker, which
// devices it must keep off, its volume, and whether received and sent audio are copied.

#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "modem/audio/sound_devices.hpp"

namespace sstv {

struct SpeakerSettings {
  std::string output_id;
  std::string output_name;
  std::vector<modem::audio::DeviceEntry> avoid;
  float volume = 0;  // [0, 1]
  bool listen = false;
  bool send = false;

  modem::audio::DeviceEntry speaker() const { return {output_id, output_name}; }
};

// Every key may be missing; `avoid` entries are objects with `id` and `name` or pairs of texts.
// Entries without an id are dropped and the volume is clamped into [0, 1].
std::expected<SpeakerSettings, std::string> read_speaker_options(const nlohmann::json& options);

// Whether the running receive copy must be made again for `now`: a change of `send` alone
// counts from the next picture, and the volume only past a float's resolution.
bool renews_receive_copy(const SpeakerSettings& before, const SpeakerSettings& now);

}  // namespace sstv
