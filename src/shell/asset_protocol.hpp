#pragma once

#include <filesystem>
#include <string_view>

#include "shell/scheme.hpp"

namespace shell {

// The refusal of a path that is not "{folder}/{name}.pmtiles" (403).
inline constexpr std::string_view kNotAllowed =
    "asset protocol: path not allowed: only the map regions (*.pmtiles) directly in the basemaps folder are served";
// The refusal of such a name that is no region file (404): nothing there, a link, a folder, or a
// file that is no PMTiles version 3 archive.
inline constexpr std::string_view kNoRegion = "asset protocol: no map region at this path";

// Serves a map region of the data folder's "basemaps" folder for asset://localhost/{absolute
// path, percent-encoded}: exactly the files the region list lists (common/region_files.hpp),
// reached through any path whose folder resolves to the region folder. Byte ranges are answered
// with 206 because map readers fetch ranges.
SchemeResponse serve_scoped_file(const std::filesystem::path& allowed_folder, const SchemeRequest& request);

}  // namespace shell
