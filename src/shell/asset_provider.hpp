#pragma once
// What the shell's app origin asks for each page asset. The shell owns the fallbacks
// ("x", "x.html", "x/index.html", "index.html") and the MIME type by extension; a provider
// only answers exact keys. A provider is asked from worker threads, several at once.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "shell/shared_bytes.hpp"

namespace shell {

class AssetProvider {
 public:
  virtual ~AssetProvider() = default;
  // `key` always begins with "/" ("/index.html"). Nothing when there is no such asset.
  virtual std::optional<std::vector<std::uint8_t>> get(std::string_view key) const = 0;

  // The same bytes as pieces, which is what the app origin serves: a provider whose assets share
  // a buffer overrides it.
  virtual std::optional<Pieces> pieces(std::string_view key) const {
    auto bytes = get(key);
    if (!bytes) return std::nullopt;
    return own(std::move(*bytes));
  }
};

}  // namespace shell
