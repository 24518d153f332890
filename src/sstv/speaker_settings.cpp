/*
 * Turns the page's JSON into SpeakerSettings and tells when changed settings need a new receive
 * copy. read_speaker_options reads the plain fields first, then passes each `avoid` item through
 * read_device and gives up at the first bad one. The caller gets either complete settings or an
 * error text, never a half-read set. renews_receive_copy compares two such results field by field.
 */
#include "sstv/speaker_settings.hpp"

#include <algorithm>
#include <cmath>

#include "common/record_json.hpp"

namespace sstv {
namespace {

namespace rj = common::record_json;
using modem::audio::DeviceEntry;

std::string wrong(const nlohmann::json& value, std::string_view expected) {
  return "invalid type: " + rj::describe(value) + ", expected " + std::string(expected);
}

std::expected<DeviceEntry, std::string> read_device(const nlohmann::json& value) {
  DeviceEntry entry;
  if (value.is_array()) {
    // A pair must be exactly two texts, id before name: ["a", "b"] gives id "a" and name "b",
    // while ["a"] or ["a", 1] is an error.
    if (value.size() != 2 || !value[0].is_string() || !value[1].is_string())
      return std::unexpected(wrong(value, "struct DeviceOption"));
    return DeviceEntry{value[0].get<std::string>(), value[1].get<std::string>()};
  }
  if (!value.is_object()) return std::unexpected(wrong(value, "struct DeviceOption"));
  std::optional<std::string> error;
  rj::take(rj::defaulted<std::string>(value, "id", ""), entry.id, error);
  rj::take(rj::defaulted<std::string>(value, "name", ""), entry.name, error);
  if (error) return std::unexpected(*error);
  return entry;
}

}  // namespace

std::expected<SpeakerSettings, std::string> read_speaker_options(const nlohmann::json& options) {
  if (!options.is_object()) return std::unexpected(wrong(options, "struct SpeakerOptions"));
  SpeakerSettings s;
  std::optional<std::string> error;
  double volume = 0;
  rj::take(rj::defaulted<bool>(options, "listen", false), s.listen, error);
  rj::take(rj::defaulted<bool>(options, "send", false), s.send, error);
  rj::take(rj::defaulted<double>(options, "volume", 0), volume, error);
  rj::take(rj::defaulted<std::string>(options, "outputId", ""), s.output_id, error);
  rj::take(rj::defaulted<std::string>(options, "outputName", ""), s.output_name, error);
  if (error) return std::unexpected(*error);
  if (auto avoid = options.find("avoid"); avoid != options.end()) {
    if (!avoid->is_array()) return std::unexpected(wrong(*avoid, "a sequence"));
    for (const auto& item : *avoid) {
      auto entry = read_device(item);
      if (!entry) return std::unexpected(entry.error());
      // An empty id is dropped only after the entry has parsed, so {} is skipped quietly but a
      // malformed entry still fails the whole read.
      if (!entry->id.empty()) s.avoid.push_back(std::move(*entry));
    }
  }
  // Out-of-range volumes are pulled in, not refused: 1.7 becomes 1 and -0.2 becomes 0.
  s.volume = static_cast<float>(std::clamp(volume, 0.0, 1.0));
  return s;
}

bool renews_receive_copy(const SpeakerSettings& before, const SpeakerSettings& now) {
  auto same_devices = [](const std::vector<DeviceEntry>& a, const std::vector<DeviceEntry>& b) {
    // Passing both ends makes lists of different length unequal instead of reading past the
    // shorter one. Order counts too, so the same devices rearranged renew the copy.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const DeviceEntry& x, const DeviceEntry& y) { return x.id == y.id && x.name == y.name; });
  };
  if (before.listen != now.listen || before.output_id != now.output_id || before.output_name != now.output_name ||
      !same_devices(before.avoid, now.avoid))
    return true;
  return std::abs(before.volume - now.volume) > 1.1920929e-7f;
}

}  // namespace sstv
