#pragma once
// The task that follows everything the open adapter reports: heard devices, "ble-device"
// sightings while the page scans, and linked devices that went away.

#include <memory>

#include "ble/bluez/adapter.hpp"
#include "runtime/runtime.hpp"

namespace ble {

class BleManager;

// Runs until the adapter's event stream ends, then hands the adapter back to the manager as
// gone, so the next command opens it again and every link is reported lost.
runtime::Task<void> event_loop(std::shared_ptr<BleManager> manager, bluez::Adapter adapter,
                               std::shared_ptr<bluez::Stream<bluez::AdapterEvent>> events);

}  // namespace ble
