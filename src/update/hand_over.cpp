#include "update/hand_over.hpp"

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
  auto installed = install(environment, ready.bytes);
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

runtime::Task<common::Result<nlohmann::ordered_json>> update_install(UpdateManager& manager, Environment environment,
                                                                     Restart restart) {
  // The installer may wait for a password: the whole hand-over runs on the blocking pool, under
  // the manager's lock. The job is made before its co_await (see update_check).
  std::function<common::Result<std::filesystem::path>()> hand = [&manager, environment] {
    auto fields = manager.lock();
    if (!fields->ready) {
      return common::Result<std::filesystem::path>(
          std::unexpected(std::string("no update has been downloaded: run update_download first")));
    }
    return hand_over(manager.held_folder(), *fields->ready, fields->ready->record, Moment::Restart, environment);
  };
  auto program = co_await runtime::spawn_blocking<std::filesystem::path>("installing the update", std::move(hand));
  if (!program) co_return std::unexpected(program.error());
  restart(*program);
  co_return nullptr;
}

}  // namespace update
