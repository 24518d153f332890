#pragma once
// The events the Bluetooth LE central sends the page. Where they go is given from outside: the
// whole application in the host, a recorder in tests.

#include <cstdint>
#include <span>
#include <string>

#include "ble/sightings.hpp"
#include "common/event_sink.hpp"

namespace ble {

// A failed send is the sender's own affair.
void emit_device(const common::EventSink& emit, const std::string& id, const Sighting& sighting);
void emit_disconnected(const common::EventSink& emit, const std::string& id);
void emit_notify(const common::EventSink& emit, const std::string& id, const std::string& characteristic,
                 std::span<const std::uint8_t> data);

}  // namespace ble
