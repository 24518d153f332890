#include "update/hand_over.hpp"

#include <cstdio>
#include <optional>

#include <fmt/format.h>

#include "common/now_ms.hpp"
#include "journal/journal.hpp"
#include "update/commands.hpp"
#include "update/held_store.hpp"
#include "update/install.hpp"

namespace update {

common::Result<std::filesystem::path> hand_over(const std::filesystem::path& held_folder, const Ready& ready,
                                                const UpdateRecord& record, Moment moment,
                                                const Environment& environment) {
  HeldStore store(held_folder);
  journal::Journal journal(held_folder);
  const std::string& version = record.version;
  if (auto marked = store.mark_handed_over(version, HandOver{common::now_ms(), moment}); !marked) {
    journal.note(fmt::format("could not record that the installer for {} is being run: {}", version, marked.error()));
  }
  journal.note(fmt::format("installing {}, {}", version,
                           moment == Moment::Quit ? "on tray Quit: the app stays closed afterwards"
                                                  : "on Restart in About: the installer starts the app again"));
  auto installed = install(environment, *ready.bytes);
  if (installed) return installed;

  if (auto held = store.manifest(); held && *held) {
    HeldManifest cleared = **held;
    cleared.handed_over.reset();
    (void)store.write_manifest(cleared);
  }
  std::string failure = fmt::format("failed to install update {}: {}", version, installed.error());
  journal.note(failure);
  return std::unexpected(failure);
}

namespace {

// The ready installer as it is now. Callers hold the folder lock, so no keep or check replaces
// it while they hand it over.
std::optional<Ready> ready_now(UpdateManager& manager) { return manager.lock()->ready; }

// The hand-over on the blocking pool: the installer may wait for a password.
runtime::Task<common::Result<std::filesystem::path>> hand_over_off_the_loop(UpdateManager& manager, Ready ready,
                                                                            Moment moment, Environment environment) {
  // The job is made before its co_await (see update_check).
  std::function<common::Result<std::filesystem::path>()> hand = [&manager, ready = std::move(ready), moment,
                                                                 environment = std::move(environment)] {
    return hand_over(manager.held_folder(), ready, ready.record, moment, environment);
  };
  co_return co_await runtime::spawn_blocking<std::filesystem::path>("installing the update", std::move(hand));
}

// Tray Quit's update step, off the main thread: an install whose prompt is up is waited for
// here, not in the window.
runtime::Task<void> quit_step(UpdateManager& manager, Environment environment, std::function<void()> quit) {
  {
    auto folder = co_await manager.folder_lock().lock();
    if (auto ready = ready_now(manager)) {
      // Made before its co_await: GCC 12 may destroy a co_await expression's temporaries twice.
      auto hand = hand_over_off_the_loop(manager, *std::move(ready), Moment::Quit, std::move(environment));
      auto handed = co_await std::move(hand);
      if (!handed) std::fprintf(stderr, "update: %s; quitting without installing\n", handed.error().c_str());
    }
  }
  quit();
}

}  // namespace

runtime::Task<common::Result<nlohmann::ordered_json>> update_install(UpdateManager& manager, Environment environment,
                                                                     Restart restart) {
  // update_held and tray Quit never wait for the installer's prompt: the hand-over holds the
  // folder lock only. It stays taken into the restart, so nothing changes the folder after the
  // installer ran.
  auto folder = co_await manager.folder_lock().lock();
  auto ready = ready_now(manager);
  if (!ready) co_return std::unexpected(std::string("no update has been downloaded: run update_download first"));
  auto hand = hand_over_off_the_loop(manager, *std::move(ready), Moment::Restart, std::move(environment));
  auto program = co_await std::move(hand);
  if (!program) co_return std::unexpected(program.error());
  restart(*program);
  co_return nullptr;
}

void hand_over_on_quit(UpdateManager& manager, Environment environment, std::function<void()> quit) {
  {
    auto fields = manager.lock();
    if (fields->quitting) return;
    fields->quitting = true;
  }
  runtime::spawn(quit_step(manager, std::move(environment), std::move(quit)));
}

}  // namespace update
