#pragma once
// The sub-commands that `os_invoke` reaches by name (the table is in invoke.cpp).

#include "os/linux/invoke.hpp"

namespace os::linux {

// Whether the program's own start-at-sign-in entry is there and not switched off inside.
Answer autostart_enabled(shell::App& app, nlohmann::json args);
// Writes (`enabled` true) or removes the program's own entry.
Answer autostart_set(shell::App& app, nlohmann::json args);

}  // namespace os::linux
