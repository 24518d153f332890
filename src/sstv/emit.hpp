#pragma once

#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sstv {

// Sends an event to the page from any thread, never waiting.
using Emit = std::function<void(std::string_view name, const nlohmann::json& payload)>;

}  // namespace sstv
