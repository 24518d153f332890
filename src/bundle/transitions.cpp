/*
 * Changes a BundleState purely in memory and judges single records against the built-in bundle;
 * loading, writing and sweeping are left to the caller.
 */
#include "bundle/transitions.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "bundle/bundle_id.hpp"

namespace bundle {

// With A current and B waiting, B becomes current and A becomes previous if confirmed. If A was
// not confirmed it is dropped, and the older previous stays as the fall-back.
void promote(BundleState& state) {
  if (!state.waiting) return;
  Waiting waiting = *std::move(state.waiting);
  // Moving out of an optional leaves it engaged, so without the reset a bundle would still seem to
  // wait.
  state.waiting.reset();
  std::optional<Record> old_current = std::exchange(state.current, std::nullopt);
  if (std::holds_alternative<BuiltIn>(waiting)) {
    state.previous.reset();
    return;
  }
  if (old_current && old_current->confirmed) state.previous = std::move(old_current);
  Record next = std::get<Record>(std::move(waiting));
  next.confirmed = false;
  next.tries = 0;
  state.current = std::move(next);
}

void abandon(BundleState& state) {
  std::optional<Record> old_current = std::exchange(state.current, std::nullopt);
  if (old_current) {
    // Erasing first moves a repeated id to the newest end instead of listing it twice; a ninth id
    // then pushes out the oldest.
    std::erase(state.failed, old_current->id);
    state.failed.push_back(old_current->id);
    if (state.failed.size() > kFailedKept) {
      state.failed.erase(state.failed.begin(), state.failed.end() - static_cast<std::ptrdiff_t>(kFailedKept));
    }
  }
  state.current = std::exchange(state.previous, std::nullopt);
}

std::optional<std::string> prune(const Record& record, std::string_view word, std::string_view host_fingerprint,
                                 const Floor& floor) {
  std::string_view reason;
  if (record.fingerprint != host_fingerprint) {
    reason = "it was built for another host";
  } else if (record.id != floor.id && record.built > floor.built) {
    return std::nullopt;
  } else {
    reason = "the bundle built into this version is the same or newer";
  }
  return fmt::format("removed the {} bundle {}: {}", word, short_id(record.id), reason);
}

}  // namespace bundle
