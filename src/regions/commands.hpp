#pragma once
// Bodies of the map-region commands that the dispatcher routes.

#include <cstdint>
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "regions/manager.hpp"
#include "runtime/runtime.hpp"

namespace shell {
class App;
}

namespace regions {

// Every region in the folder, sorted by id; an absent folder lists as empty.
std::expected<nlohmann::ordered_json, std::string> regions_list(const RegionManager& manager);
// Null; a region that is not there counts as deleted.
std::expected<nlohmann::ordered_json, std::string> region_delete(const RegionManager& manager, const std::string& id);
// The full path of the region's file.
std::expected<nlohmann::ordered_json, std::string> region_path(const RegionManager& manager, const std::string& id);
// Copies a file the user picked into the folder, on the blocking pool: "exists", "invalid" or
// the region.
runtime::Task<common::Result<nlohmann::ordered_json>> region_import(RegionManager& manager, std::string source_path);

// Downloads a region into the folder with "region-progress" events; the new region.
runtime::Task<common::Result<nlohmann::ordered_json>> region_download(shell::App& app, RegionManager& manager,
                                                                      std::string id, std::string file_name,
                                                                      std::string url, std::uint64_t expected_bytes);
// Null, whether or not a download ran under `id`.
std::expected<nlohmann::ordered_json, std::string> region_cancel(RegionManager& manager, const std::string& id);

}  // namespace regions
