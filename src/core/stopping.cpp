#include "core/stopping.hpp"

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "api/client.hpp"
#include "bundle/manager.hpp"
#include "common/channel.hpp"
#include "core/database_closing.hpp"
#include "cw/manager.hpp"
#include "db/manager.hpp"
#include "modem/manager.hpp"
#include "regions/manager.hpp"
#include "runtime/runtime.hpp"
#include "sstv/manager.hpp"
#include "tray/tray.hpp"
#include "update/manager.hpp"

namespace core {

namespace {

using Clock = std::chrono::steady_clock;

// The user sees the program end at once, however long what is left to stop takes behind.
void leave_the_screen(shell::App& app) {
  for (shell::Window* window : app.windows()) window->hide();
  tray::hide_tray(app);
  // The main loop has ended: nothing else would send the hiding to the display.
  app.flush_display();
}

// Nothing keys the transmitter or plays on the air any more. Asked only: the sound side may be
// slow to follow (a sound server that hangs); gives the modems to wait for.
std::vector<std::shared_ptr<modem::ModemHandle>> begin_stopping_sound_and_keying(shell::App& app) {
  if (auto sstv = app.state<sstv::SstvManager>()) {
    sstv->transmission().stop();
    sstv->stop_playing();
  }
  if (auto cw = app.state<cw::CwManager>()) cw->sending().stop();
  auto modems = app.state<modem::ModemManager>();
  return modems ? modem::begin_stopping_all(*modems) : std::vector<std::shared_ptr<modem::ModemHandle>>{};
}

// Downloads, imports and feed checks end at once, each removing its part file on its way out,
// and none starts any more; the page's requests to the service end as a page load ends them.
// Nothing they would have written is half-written. Nothing here waits.
void stop_requests(shell::App& app) {
  if (auto requests = app.state<api::ApiClient>()) requests->under_way().end_all();
  if (auto regions = app.state<regions::RegionManager>()) regions->stop_all();
  if (auto bundles = app.state<bundle::BundleManager>()) bundles->stop_requests();
  if (auto updates = app.state<update::UpdateManager>()) updates->stop_requests();
}

}  // namespace

bool stop_for_good(shell::App& app, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  leave_the_screen(app);
  auto databases = app.state<db::DbManager>();
  auto [closed_tx, closed_rx] = common::channel<bool>(1);
  if (databases) {
    // Queued first, so the databases' lines go on while the sound is being stopped.
    close_databases_after_their_calls(databases, [closed = std::move(closed_tx)](std::vector<db::ClosedDatabase>) {
      closed.offer(true);
    });
  }
  const auto modems = begin_stopping_sound_and_keying(app);
  // Before anything that may wait: a hung sound server must not keep a download, an import or a
  // check going until the limit.
  stop_requests(app);
  // The modems' transmissions have unkeyed by the deadline at the latest.
  modem::await_stops(modems, deadline);
  // What is still running at the deadline stops; the engine rolls it back.
  if (databases && !closed_rx.receive_or_give_up(deadline)) databases->stop_all();
  if (runtime::Runtime::global().stop(deadline)) return true;
  std::fputs(fmt::format("pellucor: work was still running when the {} ms an end may take ran out; it ends with "
                         "the process\n",
                         limit.count())
                 .c_str(),
             stderr);
  return false;
}

}  // namespace core
