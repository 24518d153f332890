#include "bundle/bundle_assets.hpp"

#include <string>

#include "bundle/page_global_script.hpp"

namespace bundle {

void BundleAssets::setup() const {
  Floor floor;
  if (auto bytes = built_in_->get("/bundle.json")) {
    if (auto manifest = parse_manifest(std::string(bytes->begin(), bytes->end()))) {
      floor = Floor{manifest->id, manifest->built};
    }
  }
  slot_->set_floor(std::move(floor));
}

std::optional<std::vector<std::uint8_t>> BundleAssets::get(std::string_view key) const {
  std::optional<std::vector<std::uint8_t>> bytes;
  if (auto loaded = slot_->current()) {
    // A downloaded bundle answers alone: no fall-back to the built-in files.
    std::string_view name = key;
    while (name.starts_with('/')) name.remove_prefix(1);
    bytes = loaded->file(name);
  } else {
    bytes = built_in_->get(key);
  }
  if (!bytes || !key.ends_with(".html")) return bytes;

  auto producer = slot_->page_global();
  if (!producer) return bytes;
  auto page_global = (*producer)();
  if (!page_global) return bytes;
  return insert_after_head(*std::move(bytes), page_global_script(*page_global));
}

}  // namespace bundle
