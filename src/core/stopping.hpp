#pragma once
// How the running program ends, whatever ends it (the tray's Quit, a restart after an update, a
// termination signal): the window and the tray icon go at once, so the end shows itself to the
// user; the transmitter's unkeying and the sound's stop are asked for first of the work; the
// downloads, imports, feed checks and the page's requests to the service are cancelled, removing
// their part files, before anything waits; then the modems' unkeying is waited for and the
// database calls the page already made are carried out; then the run time is stopped. All within
// runtime::kQuitLimit, and no longer than what is left to do takes.

#include <chrono>

#include "runtime/runtime.hpp"
#include "shell/app.hpp"

namespace core {

// Main thread, once the program is ending; returns when it may end, `limit` after the call at
// the latest. True when everything had ended by then; otherwise standard error says that the
// rest is left to the process's end.
bool stop_for_good(shell::App& app, std::chrono::milliseconds limit = runtime::kQuitLimit);

}  // namespace core
