/*
 * Chooses the bundle the program starts on. Under the state lock, start_up reads the record, drops
 * entries that no longer fit this host or version, settles a waiting download with the feed and
 * lets load_current fill the slot. The changed record is then written and the folder swept, in
 * that order. The returned id tells the caller which bundle still has to show that it runs.
 */
#include "bundle/start_up.hpp"

#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "bundle/bundle_id.hpp"
#include "bundle/transitions.hpp"
#include "http/service.hpp"

namespace bundle {
namespace {

// Drops every recorded bundle that is for another host or not newer than the built-in one;
// the notes follow in the order current, previous, waiting.
void prune_all(BundleManager& manager, BundleState& state) {
  const Floor floor = manager.slot().floor();
  const std::string& host = manager.host_fingerprint();
  std::vector<std::string> notes;
  if (state.current) {
    if (auto note = prune(*state.current, "running", host, floor)) {
      notes.push_back(*note);
      state.current.reset();
    }
  }
  if (state.previous) {
    if (auto note = prune(*state.previous, "previous", host, floor)) {
      notes.push_back(*note);
      state.previous.reset();
    }
  }
  // A waiting return to the built-in bundle yields null here and is kept for settle_waiting.
  if (const Record* waiting = waiting_bundle(state)) {
    if (auto note = prune(*waiting, "waiting", host, floor)) {
      notes.push_back(*note);
      state.waiting.reset();
    }
  }
  for (const auto& note : notes) manager.journal().note(note);
}

// A waiting download is promoted unless the feed says it was withdrawn.
void settle_waiting(BundleManager& manager, BundleState& state, const FeedAtStart& feed) {
  if (!state.waiting) return;
  const auto& journal = manager.journal();
  const Record* waiting = waiting_bundle(state);
  if (!waiting) {
    journal.note("back to the bundle built into this version: the feed offers none newer");
    promote(state);
    return;
  }
  // Taken now, since `waiting` refers to the record that promote and reset change.
  const std::string waiting_short = short_id(waiting->id);
  auto url = feed_url(waiting->feed, manager.host_fingerprint(), std::nullopt);
  auto answer = url ? ask_at_start(*url, feed.client, feed.wait) : std::unexpected(url.error());
  // An unreachable feed must not block an update already downloaded, so only a real reply can
  // withdraw it.
  if (!answer) {
    journal.note(fmt::format("the feed could not be asked whether it still offers bundle {} ({}); going by the last check",
                             waiting_short, answer.error()));
    promote(state);
    return;
  }
  const auto& offer = *answer;
  if (!offer) {
    journal.note(fmt::format("not loading bundle {} at start, and removed it: the feed no longer offers it", waiting_short));
    state.waiting.reset();
  } else if (offer->id == waiting->id) {
    promote(state);
  } else if (offer->built > waiting->built) {
    journal.note(fmt::format("the feed now offers bundle {}; {} is loaded first and that one follows", short_id(offer->id),
                             waiting_short));
    promote(state);
  } else {
    journal.note(fmt::format(
        "not loading bundle {} at start, and removed it: the feed now offers bundle {}, which is older: {} was withdrawn",
        waiting_short, short_id(offer->id), waiting_short));
    state.waiting.reset();
  }
}

// The loaded bundle's id when the record on disk still has it current and unconfirmed.
std::optional<std::string> unconfirmed_loaded(const BundleManager& manager) {
  auto loaded = manager.slot().current();
  if (!loaded) return std::nullopt;
  // Read again from disk, because write_state only notes a failure: if the record was not saved,
  // its copy in memory would claim more than the next start will find.
  auto state = manager.store().state();
  if (!state || !state->current || state->current->id != loaded->manifest().id || state->current->confirmed) {
    return std::nullopt;
  }
  return loaded->manifest().id;
}

}  // namespace

FeedAtStart feed_at_start(std::string_view running_version) {
  // The wait is a second longer than the client's own limit, so a slow feed normally ends as a
  // request error, before the wait runs out.
  return {http::service_client(running_version, std::chrono::seconds(5)), std::chrono::seconds(6)};
}

std::optional<std::string> start_up(BundleManager& manager, const FeedAtStart& feed) {
  {
    std::lock_guard lock(manager.state_lock());
    BundleState state = manager.read_state();
    // Goes before settle_waiting, so the feed is not asked about a bundle that is dropped anyway.
    prune_all(manager, state);
    settle_waiting(manager, state, feed);

    // Taken after promotion and before loading, to tell a fall-back, which is noted, from a start
    // that had no downloaded bundle to load.
    const bool had_current = state.current.has_value();
    manager.load_current(state);
    if (auto loaded = manager.slot().current()) {
      if (state.current && !state.current->confirmed) {
        manager.journal().note(fmt::format("started on bundle {}; waiting for it to say it is running",
                                           short_id(loaded->manifest().id)));
      }
    } else if (had_current) {
      manager.journal().note("started on the bundle built into this version");
    }
    // Follows load_current so that the raised try count reaches the disk; without it a bundle that
    // never confirms would be loaded at every start.
    manager.write_state(state);
    // Goes last: a stop before it leaves spare files behind, not a record naming archives already
    // removed.
    manager.sweep(state);
  }
  return unconfirmed_loaded(manager);
}

}  // namespace bundle
