#pragma once
// Termination signals: SIGTERM (a logout, a service manager), SIGHUP (the terminal went) and
// SIGINT (Ctrl-C) never end the process by their default action. From the program's first moment
// they are only noted; the program then ends the way it ends on its own: during start-up at the
// start-up's next step, once running from its main loop. One that was ignored when the program
// started (nohup) stays ignored.

#include <functional>

namespace shell {

// The program's first step: from now on the three signals are noted, nothing more (those
// ignored at the start stay ignored).
void catch_termination_signals();

// Whether one of them has come. Any thread.
bool termination_requested();

// From now on each noted signal calls `on_signal` on the main loop, at once for one that came
// before. Once the main loop has ended they are not acted on any more (the program is already
// ending). Main thread, once.
void on_termination_signals(std::function<void()> on_signal);

// While it lives, each noted signal also calls `on_signal`, after the call above, also from a
// loop nested in the main loop: a modal wait ends on it. Main thread.
class TerminationWatch {
 public:
  explicit TerminationWatch(std::function<void()> on_signal);
  ~TerminationWatch();
  TerminationWatch(const TerminationWatch&) = delete;
  TerminationWatch& operator=(const TerminationWatch&) = delete;

 private:
  std::function<void()> on_signal_;
};

}  // namespace shell
