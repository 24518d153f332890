#pragma once
// "held.json": which installer is kept in "held-setup.exe", how it was signed, where it was
// offered and whether it was already handed to its installer.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace update {

// When a held installer runs.
enum class Moment { Start, Restart, Quit };

// "start", "restart", "quit".
std::string_view moment_name(Moment moment);

struct HandOver {
  std::uint64_t at = 0;  // ms since the Unix epoch
  Moment by = Moment::Start;

  bool operator==(const HandOver&) const = default;
};

struct HeldManifest {
  std::string version;    // as the feed wrote it
  std::string signature;  // Base64 of the minisign signature file
  std::uint64_t size = 0;
  std::uint64_t held_at = 0;        // "heldAt"
  std::optional<std::string> feed;  // the feed base of the update check
  std::optional<HandOver> handed_over;  // "handedOver"

  bool operator==(const HeldManifest&) const = default;
};

// Compact JSON, keys in record order.
std::string to_held_json(const HeldManifest& manifest);

// `feed` and `handedOver` may be missing; unknown keys are ignored; a moment other than the
// three names makes the record unreadable.
std::expected<HeldManifest, std::string> parse_held(std::string_view text);

}  // namespace update
