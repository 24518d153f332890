#pragma once
// Semantic versions (Semantic Versioning 2.0.0), as feeds and signatures name installers.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace update {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers after "-"
  std::vector<std::string> build;        // dot-separated identifiers after "+"

  // Equal only when every part is, build metadata included.
  bool operator==(const Version&) const = default;
  // Major, minor, patch, then pre-release precedence (none ranks above any), then build
  // metadata as the last tie-breaker.
  std::strong_ordering operator<=>(const Version& other) const;
};

// White space at both ends and every leading "v" removed, then the strict grammar; anything
// else is no version.
std::optional<Version> parse_version(std::string_view text);

}  // namespace update
