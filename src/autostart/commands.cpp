/*
 * Turns the facility's answers into what the page receives: the state as a JSON boolean, null for
 * a completed change, or an error sentence naming the step that failed.
 */
#include "autostart/commands.hpp"

#include <fmt/format.h>

#include "shell/facilities/start_at_sign_in.hpp"

namespace autostart {

std::expected<nlohmann::json, std::string> autostart_enabled(const shell::StartAtSignIn& facility) {
  auto on = facility.is_enabled();
  if (!on) return std::unexpected(fmt::format("failed to read the start-with-Windows setting: {}", on.error()));
  return *on;
}

std::expected<nlohmann::json, std::string> autostart_set(const shell::StartAtSignIn& facility, bool enabled) {
  if (enabled) {
    if (auto done = facility.enable(); !done) return std::unexpected(fmt::format("failed to turn on start with Windows: {}", done.error()));
    return nullptr;
  }
  auto done = facility.disable();
  if (!done) {
    // An entry that is gone all the same is what the page asked for.
    auto on = facility.is_enabled();
    // The failed disable is forgiven only if the state can be read and is off; an unreadable state
    // proves nothing, so it still reports the first error.
    if (!on || *on) return std::unexpected(fmt::format("failed to turn off start with Windows: {}", done.error()));
  }
  return nullptr;
}

}  // namespace autostart
