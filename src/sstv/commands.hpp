#pragma once
// Bodies of the SSTV commands that the dispatcher routes.

#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "sstv/manager.hpp"

namespace shell {
class App;
}

namespace sstv {

using Json = nlohmann::ordered_json;

// Listening, started and stopped on the blocking pool ("starting SSTV", "stopping SSTV").
runtime::Task<std::expected<Json, std::string>> sstv_start(shell::App& app, SstvManager& sstv, nlohmann::json options);
runtime::Task<std::expected<Json, std::string>> sstv_stop(SstvManager& sstv);
std::expected<Json, std::string> sstv_set_locked_mode(SstvManager& sstv, std::string name);
std::expected<Json, std::string> sstv_stats(SstvManager& sstv);

// Files of the pictures folder: both answer null whatever became of each file.
std::expected<nlohmann::json, std::string> sstv_delete_files(SstvManager& sstv, const std::vector<std::string>& names);
std::expected<nlohmann::json, std::string> sstv_sweep(SstvManager& sstv, const std::vector<std::string>& keep, double now);

}  // namespace sstv
