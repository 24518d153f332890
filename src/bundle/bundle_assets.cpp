#include "bundle/bundle_assets.hpp"

#include <memory>
#include <span>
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

std::optional<std::vector<std::uint8_t>> BundleAssets::file(std::string_view key) const {
  if (auto loaded = slot_->current()) {
    // A downloaded bundle answers alone: no fall-back to the built-in files.
    std::string_view name = key;
    while (name.starts_with('/')) name.remove_prefix(1);
    return loaded->file(name);
  }
  return built_in_->get(key);
}

std::optional<shell::Pieces> BundleAssets::pieces(std::string_view key) const {
  auto bytes = file(key);
  if (!bytes) return std::nullopt;
  auto page = std::make_shared<const std::vector<std::uint8_t>>(*std::move(bytes));
  const std::span<const std::uint8_t> all(*page);
  shell::Pieces whole{{page, all}};
  if (!key.ends_with(".html")) return whole;

  auto at = after_head(all);
  auto producer = slot_->page_global();
  if (!at || !producer) return whole;
  auto script = (*producer)();
  if (!script) return whole;
  // The script is the one every page served meanwhile shares: the page holds a reference, not a copy.
  return shell::Pieces{{page, all.first(*at)}, {script, shell::bytes_of(*script)}, {page, all.subspan(*at)}};
}

std::optional<std::vector<std::uint8_t>> BundleAssets::get(std::string_view key) const {
  auto found = pieces(key);
  if (!found) return std::nullopt;
  return shell::joined(*found);
}

}  // namespace bundle
