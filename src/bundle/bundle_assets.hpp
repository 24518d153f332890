#pragma once
// The asset provider of the app origin: every page file comes from the loaded downloaded
// bundle when there is one, otherwise from the built-in assets, and every HTML page gets the
// page global injected once a producer is set.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "bundle/slot.hpp"
#include "shell/asset_provider.hpp"

namespace bundle {

class BundleAssets final : public shell::AssetProvider {
 public:
  BundleAssets(std::shared_ptr<Slot> slot, std::shared_ptr<const shell::AssetProvider> built_in)
      : slot_(std::move(slot)), built_in_(std::move(built_in)) {}

  // Once, while the shell sets the application up: the floor from the built-in "/bundle.json".
  void setup() const;

  // Safe to call from several threads at once. An HTML page comes in three pieces: what precedes
  // the script, the script (shared with every page served until the page global changes), the
  // rest.
  std::optional<shell::Pieces> pieces(std::string_view key) const override;
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override;

 private:
  // The file as stored, without the page global.
  std::optional<std::vector<std::uint8_t>> file(std::string_view key) const;

  std::shared_ptr<Slot> slot_;
  std::shared_ptr<const shell::AssetProvider> built_in_;
};

}  // namespace bundle
