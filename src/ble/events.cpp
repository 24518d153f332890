/*
 * Builds the JSON bodies of the three page events and hands each to the given sink under its event
 * name. The functions keep no state and return nothing, so a caller learns nothing about delivery.
 */
#include "ble/events.hpp"

#include "common/base64.hpp"

namespace ble {

void emit_device(const common::EventSink& emit, const std::string& id, const Sighting& sighting) {
  emit("ble-device", nlohmann::ordered_json{
                         {"id", id},
                         {"name", sighting.name},
                         {"rssi", sighting.rssi},
                         {"services", sighting.services},
                     });
}

void emit_disconnected(const common::EventSink& emit, const std::string& id) {
  emit("ble-disconnected", nlohmann::ordered_json{{"id", id}});
}

void emit_notify(const common::EventSink& emit, const std::string& id, const std::string& characteristic,
                 std::span<const std::uint8_t> data) {
  // The value goes out as base64 because a JSON string cannot carry arbitrary bytes.
  emit("ble-notify", nlohmann::ordered_json{
                         {"id", id},
                         {"characteristic", characteristic},
                         {"data", common::base64_encode(data)},
                     });
}

}  // namespace ble
