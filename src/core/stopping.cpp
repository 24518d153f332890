#include "core/stopping.hpp"

#include <chrono>
#include <memory>

#include "common/channel.hpp"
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

}  // namespace

void stop_for_good(shell::App& app, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  auto databases = app.state<db::DbManager>();
  auto [closed_tx, closed_rx] = common::channel<bool>(1);
  if (databases) {
    // Queued first, so the databases' lines go on while the sound is being stopped.
    close_databases_after_their_calls(databases, [closed = std::move(closed_tx)](std::vector<db::ClosedDatabase>) {
      closed.offer(true);
    });
  }
  stop_sound_and_keying(app, deadline);
  // What is still running at the deadline stops; the engine rolls it back.
  if (databases && !closed_rx.receive_or_give_up(deadline)) databases->stop_all();
  (void)runtime::Runtime::global().stop(deadline);
}

}  // namespace core
