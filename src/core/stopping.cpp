#include "core/stopping.hpp"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "core/database_closing.hpp"
#include "cw/manager.hpp"
#include "db/manager.hpp"
#include "modem/manager.hpp"
#include "runtime/runtime.hpp"
#include "sstv/manager.hpp"

namespace core {

namespace {

using Clock = std::chrono::steady_clock;

// Nothing keys the transmitter or plays on the air any more; the modems' transmissions have
// unkeyed by `deadline` at the latest.
void stop_sound_and_keying(shell::App& app, Clock::time_point deadline) {
  if (auto sstv = app.state<sstv::SstvManager>()) {
    sstv->transmission().stop();
    sstv->stop_playing();
  }
  if (auto cw = app.state<cw::CwManager>()) cw->sending().stop();
  if (auto modems = app.state<modem::ModemManager>()) modem::stop_all_by(*modems, deadline);
}

struct Flag {
  std::mutex mutex;
  std::condition_variable changed;
  bool set = false;

  void raise() {
    {
      std::lock_guard lock(mutex);
      set = true;
    }
    changed.notify_all();
  }
  bool wait_until(Clock::time_point deadline) {
    std::unique_lock lock(mutex);
    return changed.wait_until(lock, deadline, [this] { return set; });
  }
};

}  // namespace

void stop_for_good(shell::App& app, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  auto databases = app.state<db::DbManager>();
  auto closed = std::make_shared<Flag>();
  if (databases) {
    // Queued first, so the databases' lines go on while the sound is being stopped.
    close_databases_after_their_calls(databases, [closed](std::vector<db::ClosedDatabase>) { closed->raise(); });
  }
  stop_sound_and_keying(app, deadline);
  // What is still running at the deadline stops; the engine rolls it back.
  if (databases && !closed->wait_until(deadline)) databases->stop_all();
  (void)runtime::Runtime::global().stop(deadline);
}

}  // namespace core
