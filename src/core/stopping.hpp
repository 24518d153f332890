#pragma once
// How the running program ends, whatever ends it (the tray's Quit, a restart after an update, a
// termination signal): the window and the tray icon go at once, so the end shows itself to the
// user; the transmitter is unkeyed and the sound stopped first of the work; the downloads and
// imports are cancelled, removing their part files; the database calls the page already made are
// carried out; then the run time is stopped. All within runtime::kQuitLimit, and no longer than
// what is left to do takes.

#include <chrono>

#include "runtime/runtime.hpp"
#include "shell/app.hpp"

namespace core {

// Main thread, once the program is ending; returns when it may end, `limit` after the call at
// the latest. True when everything had ended by then; otherwise standard error says that the
// rest is left to the process's end.
bool stop_for_good(shell::App& app, std::chrono::milliseconds limit = runtime::kQuitLimit);

}  // namespace core
