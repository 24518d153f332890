#pragma once
// Bodies of the desktop notification commands that the dispatcher routes.

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace notify {

// Desktop notifications need no permission on Linux: always "granted", without asking the
// notification service or the user.
inline std::expected<nlohmann::json, std::string> notification_permission() { return "granted"; }

}  // namespace notify
