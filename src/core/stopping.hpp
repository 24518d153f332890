#pragma once
// How the running program ends, whatever ends it (the tray's Quit, a restart after an update, a
// termination signal): the transmitter unkeyed and the sound stopped first, then the database
// calls the page already made carried out, then the run time stopped; all within
// runtime::kQuitLimit.

#include <chrono>

#include "runtime/runtime.hpp"
#include "shell/app.hpp"

namespace core {

// Main thread, once the program is ending; returns when it may end, `limit` after the call at
// the latest.
void stop_for_good(shell::App& app, std::chrono::milliseconds limit = runtime::kQuitLimit);

}  // namespace core
