#include "bundle/watch.hpp"

#include <chrono>
#include <condition_variable>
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

// The life watches of one application, a state object of it: how many run and whether they
// are stopped. A watch sleeps here, so stopping wakes it at once.
class Watches {
 public:
  Watches() = default;
  Watches(const Watches&) = delete;
  Watches& operator=(const Watches&) = delete;
  // Watches hold no reference to this object: it outlives them.
  ~Watches() { stop(); }

  // Counts a watch in; false once stopped.
  bool enter() {
    std::lock_guard lock(mutex_);
    if (stopped_) return false;
    ++running_;
    return true;
  }
  // The watch's last touch of this object or of anything it watched.
  void leave() {
    std::lock_guard lock(mutex_);
    --running_;
    // Under the lock: stop()'s caller may destroy this object as soon as it sees none running.
    changed_.notify_all();
  }
  // Sleeps for `delay`; false when the watches were stopped meanwhile.
  bool sleep(Clock::duration delay) {
    std::unique_lock lock(mutex_);
    return !changed_.wait_for(lock, delay, [this] { return stopped_; });
  }
  void stop() {
    std::unique_lock lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return running_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopped_ = false;
  int running_ = 0;
};

std::shared_ptr<Watches> watches_of(shell::App& app) {
  if (auto watches = app.state<Watches>()) return watches;
  app.manage(std::make_shared<Watches>());  // the first registration wins a race
  return app.state<Watches>();
}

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
  manager.journal().note(fmt::format(
      "bundle {} gave no sign of life for {} s and never said it was running: abandoned, going back", short_id(id),
      seconds));
  abandon(state);
  manager.load_current(state);
  manager.write_state(state);
  manager.sweep(state);
  return true;
}

void life_watch(shell::App& app, BundleManager& manager, const std::string& id, Watches& watches) {
  manager.mark_alive();
  for (;;) {
    auto silent = Clock::now() - manager.alive_at();
    if (silent < Clock::duration::zero()) silent = Clock::duration::zero();
    if (silent >= manager.life_limit()) {
      if (give_up(manager, id)) reload(app);
      return;
    }
    if (!watches.sleep(manager.life_limit() - silent)) return;
    std::lock_guard lock(manager.state_lock());
    auto state = manager.store().state();
    if (!is_loaded(manager, id) || !state || !unconfirmed_current(*state, id)) return;
  }
}

}  // namespace

void watch(shell::App& app, std::string id) {
  auto manager = app.state<BundleManager>();
  if (!manager) return;
  auto watches = watches_of(app);
  if (!watches->enter()) return;
  runtime::Runtime::global().blocking().post(
      [&app, manager = std::move(manager), id = std::move(id), watches = watches.get()]() mutable {
        life_watch(app, *manager, id, *watches);
        manager.reset();
        watches->leave();
      });
}

void stop_watches(shell::App& app) { watches_of(app)->stop(); }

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
