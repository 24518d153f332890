#pragma once
// What the shell's app origin asks for each page asset. The shell owns the fallbacks
// ("x", "x.html", "x/index.html", "index.html") and the MIME type by extension; a provider
// only answers exact keys.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace shell {

class AssetProvider {
 public:
  virtual ~AssetProvider() = default;
  // `key` always begins with "/" ("/index.html"). Nothing when there is no such asset.
  virtual std::optional<std::vector<std::uint8_t>> get(std::string_view key) const = 0;
};

}  // namespace shell
