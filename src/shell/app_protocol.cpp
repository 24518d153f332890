/*
 * Roots the request path and serves the first candidate the provider has, typed by that
 * candidate's extension rather than the requested path's.
 */
#include "shell/app_protocol.hpp"

#include <string>

#include <fmt/format.h>

#include "shell/mime.hpp"

namespace shell {

SchemeResponse serve_app_asset(const AssetProvider& assets, std::string_view path) {
  // An empty path becomes "/", tries "/.html" and "//index.html", then ends at "/index.html".
  std::string key = path.starts_with('/') ? std::string(path) : "/" + std::string(path);
  const std::string candidates[] = {key, key + ".html", key + "/index.html", "/index.html"};
  for (const auto& candidate : candidates) {
    if (auto pieces = assets.pieces(candidate)) {
      SchemeResponse response;
      response.mime = std::string(mime_for_path(candidate));
      response.pieces = std::move(*pieces);
      return response;
    }
  }
  return SchemeResponse::text(404, fmt::format("asset not found: {}", path));
}

}  // namespace shell
