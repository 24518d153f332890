#pragma once

#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace common {

// Sends an event with its payload to the whole application, from any thread, without waiting:
// how a module reaches the page without knowing the shell. Tests collect the events instead.
using Emit = std::function<void(std::string_view event, const nlohmann::json& payload)>;

}  // namespace common
