#pragma once
// Bodies of the SSTV commands of sending, export, playback, the speaker copy and the copies
// into the user's folders.

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace sstv {

using Json = nlohmann::ordered_json;

std::expected<Json, std::string> sstv_send_seconds(const nlohmann::json& options);

}  // namespace sstv
