/*
 * Reads bundle.json in two steps that report different faults. parse_manifest checks that the keys
 * are there with the right types, and is_complete judges the values, so
 * {"id":"x","fingerprint":"y","built":0} parses but is not complete. Loaded::open needs both to
 * succeed.
 */
#include "bundle/manifest.hpp"

#include "bundle/bundle_id.hpp"
#include "common/record_json.hpp"

namespace bundle {

namespace rj = common::record_json;

std::expected<BundleManifest, std::string> parse_manifest(std::string_view text) {
  auto json = rj::parse(text);
  if (!json) return std::unexpected(json.error());
  if (auto object = rj::expect_object(*json, "struct BundleManifest"); !object) return std::unexpected(object.error());
  BundleManifest m;
  std::optional<std::string> error;
  rj::take(rj::required<std::string>(*json, "id"), m.id, error);
  rj::take(rj::required<std::string>(*json, "fingerprint"), m.fingerprint, error);
  rj::take(rj::required<std::uint64_t>(*json, "built"), m.built, error);
  // A missing key gives empty text here and is no error.
  rj::take(rj::defaulted<std::string>(*json, "commit", ""), m.commit, error);
  rj::take(rj::defaulted<std::string>(*json, "version", ""), m.version, error);
  if (error) return std::unexpected(*error);
  return m;
}

bool is_complete(const BundleManifest& manifest) {
  return is_bundle_id(manifest.id) && is_bundle_id(manifest.fingerprint) && manifest.built != 0;
}

}  // namespace bundle
