#pragma once

#include <string_view>

#include "shell/asset_provider.hpp"
#include "shell/scheme.hpp"

namespace shell {

// Answers a request of the app origin from the asset provider: the path, then path + ".html",
// then path + "/index.html", then "/index.html"; "asset not found: {path}" (404) when all fail.
SchemeResponse serve_app_asset(const AssetProvider& assets, std::string_view path);

}  // namespace shell
