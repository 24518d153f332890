#pragma once
// The machine's serial ports as udev knows them, for the page to choose from and for the
// modem to find its keying port: USB adapters with their identity, built-in ports that have a
// UART behind them, and bound Bluetooth ports, in natural order.

#include <expected>
#include <string>
#include <vector>

#include "serial/entry.hpp"

namespace serial {

// Fails with "failed to list serial ports: {}" when udev cannot enumerate; without udev at
// all the list is empty. Blocks on udev.
std::expected<std::vector<SerialEntry>, std::string> list_ports();

// Natural order of port names (/dev/ttyUSB2 before /dev/ttyUSB10), each port once.
void sort_ports(std::vector<SerialEntry>& entries);

}  // namespace serial
