#pragma once
// Termination signals: SIGTERM (a logout, a service manager), SIGHUP (the terminal went) and
// SIGINT (Ctrl-C) never end the process by their default action. From the program's first moment
// they are only noted; the program then ends the way it ends on its own: during start-up at the
// start-up's next step, once running from its main loop.

#include <functional>

namespace shell {

// The program's first step: from now on the three signals are noted, nothing more.
void catch_termination_signals();

// Whether one of them has come. Any thread.
bool termination_requested();

// From now on each noted signal calls `on_signal` on the main loop, at once for one that came
// before. Once the main loop has ended they are not acted on any more (the program is already
// ending). Main thread, once.
void on_termination_signals(std::function<void()> on_signal);

}  // namespace shell
