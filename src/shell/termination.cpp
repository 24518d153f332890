#include "shell/termination.hpp"

#include <csignal>
#include <memory>

#include <glib-unix.h>

namespace shell {

namespace {

struct Source {
  std::shared_ptr<std::function<void(int)>> on_signal;
  int signal;
};

}  // namespace

void on_termination_signals(std::function<void(int signal)> on_signal) {
  auto shared = std::make_shared<std::function<void(int)>>(std::move(on_signal));
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
    // GLib's handler only wakes the main loop; the work runs there, outside the signal handler.
    g_unix_signal_add_full(
        G_PRIORITY_HIGH,
        signal,
        [](gpointer data) -> gboolean {
          auto* source = static_cast<Source*>(data);
          (*source->on_signal)(source->signal);
          return G_SOURCE_CONTINUE;
        },
        new Source{shared, signal}, [](gpointer data) { delete static_cast<Source*>(data); });
  }
}

}  // namespace shell
