#pragma once
// Settling the installer kept in the held-update folder against what the feed offers now.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/held_store.hpp"
#include "update/manager.hpp"

namespace update {

// Which build an offer is: two offers are the same when both version and signature are.
struct Build {
  std::string version;
  std::string signature;

  bool operator==(const Build&) const = default;
};

std::optional<Build> build_of(const std::optional<UpdateRecord>& record);

// Whether a ready installer of build `a` stays when the feed offers `b`: both none, or the same
// build.
bool keep_ready(const std::optional<Build>& a, const std::optional<Build>& b);

// "the feed now offers {}", or "the feed no longer offers it" for none.
std::string describe(const std::optional<std::string>& offered_version);

struct Dropped {
  std::string version;
  std::string reason;
};

struct Reconciled {
  std::optional<std::vector<std::uint8_t>> picked_up;  // the held installer, checked, for this offer
  std::optional<Dropped> dropped;                      // the held copy that was removed
};

// A held copy of another build than `offer`, or one that fails its checks, is removed; a copy
// of this build is left alone when an installer is ready in memory, and otherwise read back.
// Blocking: reads and checks the installer file.
Reconciled reconcile(const HeldStore& store, std::string_view key_text, const std::optional<Build>& offer,
                     bool ready_in_memory);

}  // namespace update
