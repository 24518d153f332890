#pragma once
// The page's SSTV sending, export, playback, speaker and file commands.

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace sstv {

using Json = nlohmann::ordered_json;

std::expected<Json, std::string> sstv_send_seconds(const nlohmann::json& options);

}  // namespace sstv
