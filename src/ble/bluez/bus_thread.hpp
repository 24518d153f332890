#pragma once
// The one thread on which the host talks to BlueZ. Every connection to the system bus is made
// there and every call is sent from there, so BlueZ's signals and answers arrive on that
// thread's main context, never on the window's main loop and never on a run-time worker.

#include <functional>

namespace ble::bluez {

// Runs `work` on the BlueZ thread soon, starting the thread on first use; never inside this call.
void on_bus_thread(std::function<void()> work);

}  // namespace ble::bluez
