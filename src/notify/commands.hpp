#pragma once
// Bodies of the desktop notification commands that the dispatcher routes.

#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"

namespace shell {
class App;
}

namespace notify {

// Shows a desktop notification; a click on it brings the main window back and sends the page
// "notification-clicked" with `data`. The bus work runs on the blocking pool.
runtime::Task<std::expected<nlohmann::ordered_json, std::string>> notify(shell::App& app, std::string title,
                                                                          std::string body,
                                                                          std::optional<std::string> data);

// Desktop notifications need no permission on Linux: always "granted", without asking the
// notification service or the user.
inline std::expected<nlohmann::json, std::string> notification_permission() { return "granted"; }

}  // namespace notify
