#include <vector>

#include <fmt/format.h>

#include "common/utf8.hpp"
#include "journal/journal.hpp"
#include "update/commands.hpp"
#include "update/feed.hpp"
#include "update/reconcile.hpp"
#include "update/updater_config.hpp"

namespace update {
namespace {

using nlohmann::ordered_json;
using Answer = common::Result<ordered_json>;

// Remembers the answer. A ready installer of another build than the answer's is dropped; its
// version is answered.
std::optional<std::string> remember(UpdateManager& manager, const std::optional<UpdateRecord>& answer, std::string feed,
                                    bool& ready_left) {
  auto fields = manager.lock();
  std::optional<std::string> dropped;
  if (fields->ready && !keep_ready(build_of(fields->ready->record), build_of(answer))) {
    dropped = fields->ready->version();
    fields->ready.reset();
  }
  fields->offer = answer;
  fields->feed = std::move(feed);
  ready_left = fields->ready.has_value();
  return dropped;
}

// Takes up the installer read back from disk when it still is what the feed offers and nothing
// newer got ready meanwhile, then describes the answer. The note is written after the lock is
// let go: the main thread may be waiting for it.
ordered_json settle(UpdateManager& manager, const std::optional<UpdateRecord>& answer,
                    std::optional<std::vector<std::uint8_t>> picked_up) {
  ordered_json info = nullptr;
  bool taken = false;
  {
    auto fields = manager.lock();
    if (picked_up && answer && !fields->ready && build_of(fields->offer) == build_of(answer)) {
      fields->ready = Ready{*answer, installer_of(*std::move(picked_up))};
      taken = true;
    }
    if (answer) info = info_of(*answer, fields->ready && build_of(fields->ready->record) == build_of(answer));
  }
  if (taken) {
    journal::Journal(manager.held_folder())
        .note(fmt::format("{} was downloaded before this start and is still what the feed offers: picked up from "
                          "disk, nothing downloaded again",
                          answer->version));
  }
  return info;
}

}  // namespace

RUNTIME_FRAME_WARNING_OFF
runtime::Task<Answer> update_check(UpdateManager& manager, const shell::Config& config, Environment environment,
                                   std::string base_url) {
  auto endpoint = feed_url(base_url);
  if (!endpoint) co_return std::unexpected(endpoint.error());
  if (auto refused = refusal(*endpoint)) {
    co_return std::unexpected(fmt::format("update feed {} refused: {}", endpoint->text, *refused));
  }
  auto updater = Updater::build(config, std::move(environment));
  if (!updater) co_return std::unexpected(fmt::format("failed to set up the updater: {}", updater.error()));

  // Jobs are made before their co_await: GCC 12 copies the captures of a lambda written inside a
  // co_await expression bit by bit, leaving strings that point into the coroutine's frame.
  std::function<common::Result<std::optional<UpdateRecord>>()> ask = [updater = *updater, endpoint = *endpoint,
                                                                      stop = &manager.ending()] {
    return updater.check(endpoint, kCheckLimit, stop);
  };
  auto answer = co_await runtime::spawn_blocking<std::optional<UpdateRecord>>("asking the update feed", std::move(ask));
  std::string base(common::trim_white_space(base_url));
  if (!answer) co_return std::unexpected(fmt::format("update check against {} failed: {}", base, answer.error()));

  // The answer, the reconcile of the folder with it and the pick-up are one step: a keep or a
  // hand-over that came between them would find the folder cleared under it, or clear it.
  auto folder = co_await manager.folder_lock().lock();
  bool ready_left = false;
  auto dropped_ready = remember(manager, *answer, base, ready_left);

  auto settings = updater_config(config);
  if (!settings) co_return std::unexpected(settings.error());
  std::function<common::Result<Reconciled>()> look = [store = HeldStore(manager.held_folder()), key = settings->pubkey,
                                                      offer = build_of(*answer), ready_left] {
    return common::Result<Reconciled>(reconcile(store, key, offer, ready_left));
  };
  auto reconciled = co_await runtime::spawn_blocking<Reconciled>("checking the held update", std::move(look));
  if (!reconciled)
    co_return std::unexpected(fmt::format("the held update could not be checked: {}", reconciled.error()));

  journal::Journal journal(manager.held_folder());
  if (reconciled->dropped) {
    journal.note(
        fmt::format("dropped the held update {}: {}", reconciled->dropped->version, reconciled->dropped->reason));
  } else if (dropped_ready) {
    auto offered = *answer ? std::optional((*answer)->version) : std::nullopt;
    journal.note(fmt::format("dropped the held update {}: {}", *dropped_ready, describe(offered)));
  }
  co_return settle(manager, *answer, std::move(reconciled->picked_up));
}
RUNTIME_FRAME_WARNING_ON

}  // namespace update
