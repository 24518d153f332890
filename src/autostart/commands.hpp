#pragma once
// Bodies of the start-at-sign-in commands that the dispatcher routes: they work through the
// shell's start-at-sign-in facility.

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace shell {
class StartAtSignIn;
}

namespace autostart {

std::expected<nlohmann::json, std::string> autostart_enabled(const shell::StartAtSignIn& facility);
std::expected<nlohmann::json, std::string> autostart_set(const shell::StartAtSignIn& facility, bool enabled);

}  // namespace autostart
