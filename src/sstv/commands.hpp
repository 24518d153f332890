#pragma once
// Bodies of the SSTV commands that the dispatcher routes.

#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sstv/manager.hpp"

namespace sstv {

// Files of the pictures folder: both answer null whatever became of each file.
std::expected<nlohmann::json, std::string> sstv_delete_files(SstvManager& sstv, const std::vector<std::string>& names);
std::expected<nlohmann::json, std::string> sstv_sweep(SstvManager& sstv, const std::vector<std::string>& keep, double now);

}  // namespace sstv
