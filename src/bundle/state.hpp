#pragma once
// What is kept about downloaded bundles: the record "state.json" of the bundle folder.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace bundle {

// One downloaded bundle whose archive was saved.
struct Record {
  std::string id;
  std::string fingerprint;
  std::uint64_t built = 0;
  std::string signature;  // Base64 of the minisign signature of the archive
  std::uint64_t size = 0;
  std::optional<std::string> notes;
  std::string feed;  // the feed base the bundle was found at
  bool confirmed = false;
  std::uint32_t tries = 0;

  bool operator==(const Record&) const = default;
};

// What the next promotion makes current: a downloaded bundle, or a return to the built-in one.
struct BuiltIn {
  bool operator==(const BuiltIn&) const = default;
};
using Waiting = std::variant<Record, BuiltIn>;

inline constexpr std::size_t kFailedKept = 8;

struct BundleState {
  std::optional<Record> current;   // served now, or at the next start or reload
  std::optional<Record> previous;  // last confirmed bundle before `current`: its fall-back
  std::optional<Waiting> waiting;
  std::vector<std::string> failed;  // abandoned ids, oldest first

  bool operator==(const BundleState&) const = default;
};

// The waiting downloaded bundle, or nullptr when nothing or the built-in bundle waits.
const Record* waiting_bundle(const BundleState& state);

// Compact JSON, keys in record order, `notes` written as null when absent.
std::string to_state_json(const BundleState& state);

// Missing `current`, `previous` and `waiting` read as absent and `failed` as empty; in a record
// `notes` may be missing or null, `feed`, `confirmed` and `tries` may be missing. Unknown keys
// are ignored; a key given twice is an error.
std::expected<BundleState, std::string> parse_state(std::string_view text);

}  // namespace bundle
