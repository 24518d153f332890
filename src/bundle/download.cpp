#include <atomic>
#include <mutex>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "bundle/bundle_id.hpp"
#include "bundle/commands.hpp"
#include "common/scope_exit.hpp"
#include "http/download.hpp"
#include "http/request_error.hpp"
#include "update/throttle.hpp"

namespace bundle {
namespace {

using nlohmann::ordered_json;
using Answer = common::Result<ordered_json>;

void send_progress(const common::EventSink& emit, std::uint64_t received, std::uint64_t total) {
  emit("bundle-progress", {{"received", received}, {"total", total}});
}

constexpr std::string_view kEnding = "the program is ending";

// The archive's bytes, or why the download failed. Progress goes out while it runs; `stop`
// ends it.
common::Result<std::string> fetch(const Offer& offer, const http::Options& options, const common::EventSink& emit,
                                  const std::atomic<bool>& stop) {
  auto client = http::Client::build(options);
  if (!client) return std::unexpected(client.error());
  update::Throttle throttle;
  auto answer = http::download(
      *client, offer.url, kLargestArchive,
      [&](std::uint64_t received, std::optional<std::uint64_t> announced) {
        if (throttle.due(update::Throttle::Clock::now())) send_progress(emit, received, announced.value_or(offer.size));
      },
      &stop);
  if (!answer) {
    if (answer.error().failure == http::Failure::TooLarge) {
      return std::unexpected(std::string("it is larger than a bundle may be"));
    }
    if (answer.error().failure == http::Failure::Stopped) return std::unexpected(std::string(kEnding));
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(options.timeout).count();
    return std::unexpected(http::request_error(answer.error(), static_cast<std::uint64_t>(seconds)));
  }
  if (answer->status < 200 || answer->status > 299) return std::unexpected(fmt::format("HTTP {}", answer->status));
  send_progress(emit, answer->body.size(), answer->announced.value_or(offer.size));
  return std::move(answer->body);
}

// The checks a downloaded archive passes before it is kept; the first failure is the reason.
common::Result<void> check_and_save(const BundleManager& manager, const Offer& offer, std::string bytes) {
  auto loaded =
      Loaded::open(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), manager.public_key(), offer.signature);
  if (!loaded) return std::unexpected(loaded.error());
  const BundleManifest& manifest = (*loaded)->manifest();
  if (manifest.id != offer.id) {
    return std::unexpected(
        fmt::format("the feed named {} and the archive is {}", short_id(offer.id), short_id(manifest.id)));
  }
  if (manifest.built != offer.built) {
    return std::unexpected(std::string("the feed and the archive disagree about when it was built"));
  }
  if (manifest.fingerprint != manager.host_fingerprint()) {
    return std::unexpected(std::string("it was built for another host"));
  }
  Floor floor = manager.slot().floor();
  if (manifest.id == floor.id || manifest.built <= floor.built) {
    return std::unexpected(std::string("the bundle built into this version is the same or newer"));
  }
  return manager.store().save_archive(offer.id, (*loaded)->bytes());
}

// The kept archive waits for the next start or apply.
ordered_json accept(BundleManager& manager, const Offer& offer, const std::string& feed_base, std::uint64_t size) {
  std::lock_guard lock(manager.state_lock());
  BundleState state = manager.read_state();
  state.waiting =
      Record{offer.id, offer.fingerprint, offer.built, offer.signature, size, offer.notes, feed_base, false, 0};
  manager.write_state(state);
  manager.sweep(state);
  manager.offer_cell().cell.offer.reset();
  manager.journal().note(fmt::format(
      "bundle {} downloaded and verified ({} bytes): it loads at the next start, or sooner when the window is closed "
      "and nothing is connected",
      short_id(offer.id), size));
  return manager.info(state, false);
}

// The kept offer and its feed base, with the download-running flag set.
common::Result<std::pair<Offer, std::string>> take_offer(BundleManager& manager) {
  auto cell = manager.offer_cell();
  if (cell.cell.downloading) return std::unexpected(std::string("a bundle download is already running"));
  if (!cell.cell.offer) {
    return std::unexpected(std::string("no bundle to download: the last bundle_check found none, or none has run"));
  }
  cell.cell.downloading = true;
  return std::pair(*cell.cell.offer, cell.cell.feed_base);
}

// A downloaded archive: kept, with its size, or refused by its checks.
struct Kept {
  std::uint64_t size = 0;
  std::optional<std::string> refusal;
};

// Fails when the download does; the archive's checks run only on a complete download.
common::Result<Kept> fetch_and_keep(const BundleManager& manager, const Offer& offer, const http::Options& client,
                                    const common::EventSink& emit) {
  // Nothing is fetched or written once the program is ending: the next start checks again.
  if (manager.ending()) return std::unexpected(std::string(kEnding));
  auto bytes = fetch(offer, client, emit, manager.ending());
  if (!bytes) return std::unexpected(bytes.error());
  if (manager.ending()) return std::unexpected(std::string(kEnding));
  Kept kept{bytes->size(), std::nullopt};
  if (auto saved = check_and_save(manager, offer, *std::move(bytes)); !saved) kept.refusal = saved.error();
  if (!kept.refusal && manager.after_save) manager.after_save();
  return kept;
}

}  // namespace

RUNTIME_FRAME_WARNING_OFF
runtime::Task<Answer> bundle_download(BundleManager& manager, http::Options client, common::EventSink emit) {
  auto taken = take_offer(manager);
  if (!taken) co_return std::unexpected(taken.error());
  // The download-running flag is cleared however the download ends.
  common::ScopeExit running([&manager] { manager.offer_cell().cell.downloading = false; });
  const auto& [offer, feed_base] = *taken;
  const std::string short_name = short_id(offer.id);

  if (offer.size > kLargestArchive) {
    co_return std::unexpected(fmt::format("bundle {} is {} bytes: too large", short_name, offer.size));
  }
  // The archive is saved before it is recorded: until then no state change may sweep it away.
  const BundleManager::Saving saving(manager, offer.id);
  // The job is made before the co_await: GCC 12 copies the captures of a lambda written inside
  // a co_await expression bit by bit, leaving strings that point into the coroutine's frame.
  std::function<common::Result<Kept>()> fetch_job = [&manager, offer, client, emit] {
    return fetch_and_keep(manager, offer, client, emit);
  };
  auto kept = co_await runtime::spawn_blocking<Kept>("downloading the bundle", std::move(fetch_job));
  if (!kept) co_return std::unexpected(fmt::format("bundle {} download failed: {}", short_name, kept.error()));
  if (kept->refusal) {
    auto refusal = fmt::format("bundle {} was downloaded and refused: {}", short_name, *kept->refusal);
    manager.journal().note(refusal);
    co_return std::unexpected(refusal);
  }
  co_return accept(manager, offer, feed_base, kept->size);
}
RUNTIME_FRAME_WARNING_ON

}  // namespace bundle
