#include "bundle/manifest.hpp"

#include "bundle/bundle_id.hpp"
#include "held/record_json.hpp"

namespace bundle {

namespace rj = held::record_json;

std::expected<BundleManifest, std::string> parse_manifest(std::string_view text) {
  auto json = rj::parse(text);
  if (!json) return std::unexpected(json.error());
  if (auto object = rj::expect_object(*json, "struct BundleManifest"); !object) return std::unexpected(object.error());
  auto id = rj::required<std::string>(*json, "id");
  if (!id) return std::unexpected(id.error());
  auto fingerprint = rj::required<std::string>(*json, "fingerprint");
  if (!fingerprint) return std::unexpected(fingerprint.error());
  auto built = rj::required<std::uint64_t>(*json, "built");
  if (!built) return std::unexpected(built.error());
  auto commit = rj::defaulted<std::string>(*json, "commit", "");
  if (!commit) return std::unexpected(commit.error());
  auto version = rj::defaulted<std::string>(*json, "version", "");
  if (!version) return std::unexpected(version.error());
  return BundleManifest{*id, *fingerprint, *built, *commit, *version};
}

bool is_complete(const BundleManifest& manifest) {
  return is_bundle_id(manifest.id) && is_bundle_id(manifest.fingerprint) && manifest.built != 0;
}

}  // namespace bundle
