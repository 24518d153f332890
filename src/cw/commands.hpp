#pragma once
// The page's CW sending commands.

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace cw {

using Json = nlohmann::ordered_json;

std::expected<Json, std::string> cw_send_seconds(const nlohmann::json& options);

}  // namespace cw
