#include "shell/termination.hpp"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <vector>

#include <fmt/format.h>
#include <glib-unix.h>

#include "common/os_error.hpp"
#include "fatal/fatal.hpp"

namespace shell {

namespace {

// Written by the signal handler, so both are lock-free and the handler does nothing else: the
// flag for the start-up's checks, the counter to wake the main loop.
std::atomic<bool> requested{false};
int wake_fd = -1;

// The watches alive now; main thread only.
std::vector<const std::function<void()>*> watches;

static_assert(std::atomic<bool>::is_always_lock_free);

void note_signal(int) {
  const int saved = errno;
  requested.store(true);
  const std::uint64_t one = 1;
  (void)!::write(wake_fd, &one, sizeof one);
  errno = saved;
}

}  // namespace

void catch_termination_signals() {
  wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) fatal::end(fmt::format("could not catch termination signals: {}", common::os_error(errno)));
  struct sigaction action {};
  action.sa_handler = note_signal;
  sigemptyset(&action.sa_mask);
  // Calls under way in other threads go on rather than fail with EINTR.
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
    struct sigaction found {};
    if (::sigaction(signal, nullptr, &found) != 0) {
      fatal::end(fmt::format("could not catch termination signals: {}", common::os_error(errno)));
    }
    // One ignored at the start stays ignored, as whoever started the program asked (nohup, a
    // job started in the background).
    if (found.sa_handler == SIG_IGN) continue;
    if (::sigaction(signal, &action, nullptr) != 0) {
      fatal::end(fmt::format("could not catch termination signals: {}", common::os_error(errno)));
    }
  }
}

bool termination_requested() { return requested.load(); }

void on_termination_signals(std::function<void()> on_signal) {
  if (wake_fd < 0) return;  // a test program that never catches them
  g_unix_fd_add_full(
      G_PRIORITY_HIGH, wake_fd, G_IO_IN,
      [](gint fd, GIOCondition, gpointer data) -> gboolean {
        std::uint64_t count = 0;
        (void)!::read(fd, &count, sizeof count);
        (*static_cast<std::function<void()>*>(data))();
        // A copy: a watch may end while it is called.
        for (const auto* watch : std::vector(watches)) {
          if (std::ranges::find(watches, watch) != watches.end()) (*watch)();
        }
        return G_SOURCE_CONTINUE;
      },
      new std::function<void()>(std::move(on_signal)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

TerminationWatch::TerminationWatch(std::function<void()> on_signal) : on_signal_(std::move(on_signal)) {
  watches.push_back(&on_signal_);
}

TerminationWatch::~TerminationWatch() { std::erase(watches, &on_signal_); }

}  // namespace shell
