#include <atomic>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "common/scope_exit.hpp"
#include "journal/journal.hpp"
#include "update/commands.hpp"
#include "update/held_store.hpp"
#include "update/reconcile.hpp"
#include "update/throttle.hpp"

namespace update {
namespace {

using nlohmann::ordered_json;
using Answer = common::Result<ordered_json>;

enum class Start { Download, AlreadyReady };

common::Result<Start> start(UpdateManager& manager, UpdateRecord& record) {
  auto fields = manager.lock();
  if (fields->downloading) return std::unexpected(std::string("an update download is already running"));
  if (!fields->offer) {
    return std::unexpected(std::string("no update to download: the last update_check found none, or none has run"));
  }
  if (fields->ready && build_of(fields->ready->record) == build_of(fields->offer)) return Start::AlreadyReady;
  record = *fields->offer;
  fields->downloading = true;
  return Start::Download;
}

// The installer's bytes, with throttled progress while they come and one event at the end;
// `stop` ends the download.
common::Result<std::vector<std::uint8_t>> fetch(const Updater& updater, const UpdateRecord& record,
                                                const common::EventSink& emit, const std::atomic<bool>& stop) {
  if (stop.load()) return std::unexpected(std::string("the program is ending"));
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  auto send = [&] { emit("update-progress", {{"received", received}, {"total", total}}); };
  Throttle throttle;
  auto bytes = updater.download(
      record, kDownloadLimit,
      [&](std::uint64_t chunk, std::optional<std::uint64_t> length) {
        received += chunk;
        total = length.value_or(0);
        if (throttle.due(Throttle::Clock::now())) send();
      },
      &stop);
  send();
  return bytes;
}

}  // namespace

common::Result<void> still_offered(UpdateManager& manager, const UpdateRecord& record) {
  auto fields = manager.lock();
  if (build_of(fields->offer) == build_of(record)) return {};
  return std::unexpected(fmt::format("update {} is no longer offered: a check during the download found {}",
                                     record.version, fields->offer ? fields->offer->version : "nothing newer"));
}

RUNTIME_FRAME_WARNING_OFF
runtime::Task<Answer> update_download(UpdateManager& manager, const shell::Config& config, Environment environment,
                                      common::EventSink emit) {
  UpdateRecord record;
  auto started = start(manager, record);
  if (!started) co_return std::unexpected(started.error());
  if (*started == Start::AlreadyReady) co_return nullptr;
  // `downloading` is cleared however the download ends, the task's end included.
  common::ScopeExit downloading([&manager] { manager.lock()->downloading = false; });

  auto updater = Updater::build(config, std::move(environment));
  if (!updater)
    co_return std::unexpected(fmt::format("update {} download failed: {}", record.version, updater.error()));
  // Jobs are made before their co_await: GCC 12 copies the captures of a lambda written inside a
  // co_await expression bit by bit, leaving strings that point into the coroutine's frame.
  std::function<common::Result<std::vector<std::uint8_t>>()> download = [&manager, updater = *updater, record, emit] {
    return fetch(updater, record, emit, manager.ending());
  };
  auto bytes =
      co_await runtime::spawn_blocking<std::vector<std::uint8_t>>("downloading the update", std::move(download));
  if (!bytes) co_return std::unexpected(fmt::format("update {} download failed: {}", record.version, bytes.error()));
  // Nothing is kept once the program is ending: a held installer is written whole or not at all.
  if (manager.ending()) {
    co_return std::unexpected(fmt::format("update {} download failed: the program is ending", record.version));
  }
  if (auto offered = still_offered(manager, record); !offered) co_return std::unexpected(offered.error());

  Installer installer = installer_of(*std::move(bytes));
  // From the keep's first write until the installer is ready, no check's reconcile and no
  // hand-over may come in between: either would clear or mark a half-kept folder. Checks
  // change the offer only under this lock too, so the test below is final until it ends.
  auto folder = co_await manager.folder_lock().lock();
  const HeldStore store(manager.held_folder());
  std::function<common::Result<common::Result<void>>()> keep = [store, record, feed = manager.lock()->feed, installer,
                                                                between = manager.while_keeping] {
    return common::Result<common::Result<void>>(
        store.keep(record.version, record.signature, feed, *installer, between));
  };
  auto kept = co_await runtime::spawn_blocking<common::Result<void>>("keeping the update", std::move(keep));
  if (!kept) co_return std::unexpected(fmt::format("update {} could not be kept: {}", record.version, kept.error()));
  if (auto offered = still_offered(manager, record); !offered) {
    store.clear();
    co_return std::unexpected(offered.error());
  }

  journal::Journal journal(manager.held_folder());
  if (*kept) {
    journal.note(
        fmt::format("{} downloaded and verified ({} bytes), and kept on disk: it is installed at the next "
                    "start, on Restart in About or on tray Quit",
                    record.version, installer->size()));
  } else {
    journal.note(
        fmt::format("{} downloaded and verified, but could not be kept on disk ({}): it is held in memory "
                    "only, for Restart in About or tray Quit, and is lost at a shutdown",
                    record.version, kept->error()));
  }
  manager.lock()->ready = Ready{std::move(record), std::move(installer)};
  co_return nullptr;
}
RUNTIME_FRAME_WARNING_ON

}  // namespace update
