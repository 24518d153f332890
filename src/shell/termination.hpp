#pragma once
// Termination signals: SIGTERM (a logout, a service manager), SIGHUP (the terminal went) and
// SIGINT (Ctrl-C) reach the program on its main loop, instead of ending the process at once, so
// that it can end the way it ends on its own.

#include <functional>

namespace shell {

// From now on each of the three signals calls `on_signal` with its number on the main loop.
// Once the main loop has ended they are not acted on any more (the program is already ending).
void on_termination_signals(std::function<void(int signal)> on_signal);

}  // namespace shell
