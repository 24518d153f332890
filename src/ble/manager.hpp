#pragma once
// The Bluetooth LE central's state. The adapter is opened by the first command that needs
// it; a page load leaves its links connected.

namespace ble {

class BleManager {};

}  // namespace ble
