#pragma once
// The events the Bluetooth LE central sends the page. Where they go is given from outside: the
// whole application in the host, a recorder in tests.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ble/sightings.hpp"

namespace ble {

// Payload keys keep their order. Never waits; a failed send is the sender's own affair.
using Emit = std::function<void(std::string_view event, const nlohmann::ordered_json& payload)>;

void emit_device(const Emit& emit, const std::string& id, const Sighting& sighting);
void emit_disconnected(const Emit& emit, const std::string& id);
void emit_notify(const Emit& emit, const std::string& id, const std::string& characteristic,
                 std::span<const std::uint8_t> data);

}  // namespace ble
