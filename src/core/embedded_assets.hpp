#pragma once
// The built-in web bundle: every file of the build's page folder (web/ unless the build names
// another), Brotli-compressed into the program at build time.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "shell/asset_provider.hpp"

namespace core {

struct EmbeddedEntry {
  std::string_view key;                      // "/index.html"
  std::span<const std::uint8_t> compressed;  // one Brotli stream
};

class EmbeddedAssets final : public shell::AssetProvider {
 public:
  explicit EmbeddedAssets(std::span<const EmbeddedEntry> entries) : entries_(entries) {}

  // Exact key (a missing leading "/" is added); decompressed afresh on every call. A stream
  // that does not decompress counts as no entry.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override;
  std::span<const EmbeddedEntry> entries() const { return entries_; }

 private:
  std::span<const EmbeddedEntry> entries_;
};

// The table compiled into this program.
const EmbeddedAssets& embedded_assets();

}  // namespace core
