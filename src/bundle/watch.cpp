#include "bundle/watch.hpp"

#include <chrono>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "bundle/bundle_id.hpp"
#include "bundle/manager.hpp"
#include "bundle/transitions.hpp"
#include "runtime/runtime.hpp"

namespace bundle {
namespace {

using Clock = std::chrono::steady_clock;

bool is_loaded(const BundleManager& manager, const std::string& id) {
  auto loaded = manager.slot().current();
  return loaded && loaded->manifest().id == id;
}

bool unconfirmed_current(const BundleState& state, const std::string& id) {
  return state.current && state.current->id == id && !state.current->confirmed;
}

// Abandons `id` when it is still the silent current bundle; answers whether it did.
bool give_up(BundleManager& manager, const std::string& id) {
  std::lock_guard lock(manager.state_lock());
  if (!is_loaded(manager, id)) return false;
  BundleState state = manager.read_state();
  if (!unconfirmed_current(state, id)) return false;
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(manager.life_limit()).count();
  manager.journal().note(
      fmt::format("bundle {} gave no sign of life for {} s and never said it was running: abandoned, going back",
                  short_id(id), seconds));
  abandon(state);
  manager.load_current(state);
  manager.write_state(state);
  manager.store().sweep(state);
  return true;
}

runtime::Task<void> life_watch(shell::App& app, std::string id) {
  auto manager = app.state<BundleManager>();
  if (!manager) co_return;
  manager->mark_alive();
  for (;;) {
    auto silent = Clock::now() - manager->alive_at();
    if (silent < Clock::duration::zero()) silent = Clock::duration::zero();
    if (silent >= manager->life_limit()) {
      if (give_up(*manager, id)) reload(app);
      co_return;
    }
    co_await runtime::sleep(manager->life_limit() - silent);
    std::lock_guard lock(manager->state_lock());
    auto state = manager->store().state();
    if (!is_loaded(*manager, id) || !state || !unconfirmed_current(*state, id)) co_return;
  }
}

}  // namespace

void watch(shell::App& app, std::string id) { runtime::spawn(life_watch(app, std::move(id))); }

void reload(shell::App& app) {
  auto reload_main = [&app] {
    if (auto* window = app.window("main")) window->reload();
  };
  if (app.on_main_thread()) {
    reload_main();
  } else {
    app.run_on_main(reload_main);
  }
}

}  // namespace bundle
