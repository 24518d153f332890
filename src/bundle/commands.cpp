/*
 * Reports the bundle record and moves a waiting bundle into use. bundle_apply() and
 * bundle_confirm() hold the state lock from reading the record to writing it, so a change made
 * under the same lock in between cannot be lost. An applied bundle that is still unconfirmed is
 * watched until its page reports back through bundle_confirm().
 */
#include "bundle/commands.hpp"

#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "bundle/bundle_id.hpp"
#include "bundle/transitions.hpp"
#include "bundle/watch.hpp"

namespace bundle {

std::expected<nlohmann::ordered_json, std::string> bundle_state(const BundleManager& manager) {
  auto state = manager.store().state();
  return manager.info(state ? *state : BundleState{}, false);
}

std::expected<nlohmann::json, std::string> bundle_window_hidden(shell::App& app) {
  auto* window = app.window("main");
  if (!window || !window->is_visible()) return true;
  return window->is_minimized();
}

std::expected<nlohmann::json, std::string> bundle_apply(shell::App& app, BundleManager& manager, std::string_view by) {
  std::string_view reason = by == "operator"
                                ? "chosen in About"
                                : "on its own: the window is closed, no radio is connected and nothing is going out";
  std::optional<std::string> watch_id;
  {
    std::unique_lock lock(manager.state_lock());
    BundleState state = manager.read_state();
    // With nothing waiting the record is neither changed nor written, and the lock is released
    // before the reload.
    if (!state.waiting) {
      lock.unlock();
      manager.journal().note("reloading the window as asked, onto what it was already running: no bundle is waiting");
      reload(app);
      return nullptr;
    }
    if (const Record* waiting = waiting_bundle(state)) {
      manager.journal().note(fmt::format("reloading the window onto bundle {}, {}", short_id(waiting->id), reason));
    } else {
      manager.journal().note(fmt::format("reloading the window onto the bundle built into this version, {}", reason));
    }
    // The order matters: the slot is loaded from the promoted record, and the check below compares
    // that record with what the slot then holds.
    promote(state);
    manager.load_current(state);
    manager.write_state(state);
    manager.sweep(state);
    auto loaded = manager.slot().current();
    // An empty slot, as with the built-in bundle, or a confirmed record needs no watch. The id is
    // copied so that it outlives `loaded` and the lock.
    if (loaded && state.current && !state.current->confirmed) watch_id = loaded->manifest().id;
  }
  if (watch_id) watch(app, *watch_id);
  reload(app);
  return nullptr;
}

std::expected<nlohmann::json, std::string> bundle_alive(BundleManager& manager) {
  manager.mark_alive();
  return nullptr;
}

std::expected<nlohmann::json, std::string> bundle_confirm(BundleManager& manager) {
  std::lock_guard lock(manager.state_lock());
  auto loaded = manager.slot().current();
  if (!loaded) return nullptr;
  BundleState state = manager.read_state();
  // Only the bundle that is both loaded and recorded as current can be confirmed: if A is loaded
  // while the record names B, nothing changes. A repeated call writes nothing either.
  if (!state.current || state.current->id != loaded->manifest().id || state.current->confirmed) return nullptr;
  state.current->confirmed = true;
  state.current->tries = 0;
  manager.journal().note(fmt::format("bundle {} is running", short_id(state.current->id)));
  manager.write_state(state);
  manager.sweep(state);
  return nullptr;
}

}  // namespace bundle
