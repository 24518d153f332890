#pragma once
// "bundle.json", the manifest at the root of every web bundle, the built-in one included.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace bundle {

struct BundleManifest {
  std::string id;
  std::string fingerprint;
  std::uint64_t built = 0;
  std::string commit;
  std::string version;
};

// `id`, `fingerprint` and `built` are required; `commit` and `version` default to empty text.
// Fails with the JSON reader's text.
std::expected<BundleManifest, std::string> parse_manifest(std::string_view text);

// Both ids are 64 lowercase hex characters and `built` is not 0.
bool is_complete(const BundleManifest& manifest);

}  // namespace bundle
