#pragma once
// The changes every bundle decision makes to the record, in memory.

#include <optional>
#include <string>
#include <string_view>

#include "bundle/slot.hpp"
#include "bundle/state.hpp"

namespace bundle {

// The waiting bundle becomes current (unconfirmed, no tries). The old current becomes previous
// only when it was confirmed. A waiting built-in bundle clears current and previous.
void promote(BundleState& state);

// Current goes to the end of `failed` (once, at most 8 kept) and previous takes its place.
void abandon(BundleState& state);

// Whether a recorded bundle must go at start: built for another host, or not newer than the
// built-in bundle. When it must, the journal note; `word` names its place ("running",
// "previous", "waiting").
std::optional<std::string> prune(const Record& record, std::string_view word, std::string_view host_fingerprint,
                                 const Floor& floor);

}  // namespace bundle
