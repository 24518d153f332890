#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "bundle/bundle_id.hpp"
#include "bundle/commands.hpp"
#include "common/utf8.hpp"

namespace bundle {
namespace {

using nlohmann::ordered_json;

// What a feed answer means for the record: each outcome changes `waiting` and writes its one
// journal sentence, and answers whether the offer is kept for downloading.
class Decision {
 public:
  Decision(const BundleManager& manager, BundleState& state) : manager_(manager), state_(state) {}

  bool decide(const std::optional<Offer>& offer) {
    const Floor floor = manager_.slot().floor();
    if (!offer || offer->id == floor.id || offer->built <= floor.built) return nothing_newer();
    const Offer& o = *offer;
    if (o.fingerprint != manager_.host_fingerprint()) {
      return refuse(fmt::format("bundle {} is for another host", short_id(o.id)));
    }
    if (std::ranges::find(state_.failed, o.id) != state_.failed.end()) {
      return refuse(fmt::format("bundle {} was loaded here before and did not start", short_id(o.id)));
    }
    if (state_.current && state_.current->id == o.id) return nothing_waits();
    if (const Record* waiting = waiting_bundle(state_); waiting && waiting->id == o.id) return false;
    if (state_.previous && state_.previous->id == o.id) return previous_again();
    return true;
  }

 private:
  // A downloaded bundle that runs gives way to the built-in one at the next reload or start.
  bool nothing_newer() {
    if (!state_.current) return nothing_waits();
    if (!state_.waiting || !std::holds_alternative<BuiltIn>(*state_.waiting)) {
      state_.waiting = BuiltIn{};
      note(
          "the feed offers no bundle newer than the one built into this version: going back to it at the next "
          "reload or start");
    }
    return false;
  }

  bool nothing_waits() {
    if (state_.waiting) note("dropped the bundle that was waiting: the feed no longer offers it");
    state_.waiting.reset();
    return false;
  }

  bool refuse(const std::string& reason) {
    note(fmt::format("not taking the offered bundle: {}", reason));
    return false;
  }

  // Its archive is still on disk: nothing to download.
  bool previous_again() {
    state_.waiting = *state_.previous;
    note(
        fmt::format("bundle {} is on disk from before and is what the feed offers again: it loads at the next "
                    "reload or start",
                    short_id(state_.previous->id)));
    return false;
  }

  void note(std::string_view text) const { manager_.journal().note(text); }

  const BundleManager& manager_;
  BundleState& state_;
};

ordered_json settle(BundleManager& manager, std::string base, const std::optional<Offer>& offer) {
  std::lock_guard lock(manager.state_lock());
  BundleState state = manager.read_state();
  const std::optional<Waiting> before = state.waiting;
  const bool download = Decision(manager, state).decide(offer);
  if (state.waiting != before) {
    manager.write_state(state);
    manager.sweep(state);
  }
  {
    auto cell = manager.offer_cell();
    cell.cell.feed_base = std::move(base);
    cell.cell.offer = download ? offer : std::nullopt;
  }
  return manager.info(state, download);
}

}  // namespace

runtime::Task<common::Result<ordered_json>> bundle_check(BundleManager& manager, http::Options client,
                                                         std::string base_url) {
  RunningBundle running = manager.running();
  std::optional<std::string_view> running_id;
  if (!running.built_in && running.id) running_id = *running.id;
  auto url = feed_url(base_url, manager.host_fingerprint(), running_id);
  if (!url) co_return std::unexpected(url.error());

  // The job is made before the co_await: GCC 12 copies the captures of a lambda written inside
  // a co_await expression bit by bit, leaving strings that point into the coroutine's frame.
  std::function<common::Result<std::optional<Offer>>()> ask = [url = *url, client, stop = &manager.ending()] {
    return ask_feed(url, client, stop);
  };
  auto answer = co_await runtime::spawn_blocking<std::optional<Offer>>("asking the feed", std::move(ask));
  std::string base(common::trim_white_space(base_url));
  // A failed check changes nothing: an offer kept by an earlier check stays downloadable.
  if (!answer) co_return std::unexpected(fmt::format("bundle check against {} failed: {}", base, answer.error()));
  co_return settle(manager, std::move(base), *answer);
}

}  // namespace bundle
