#pragma once
// The single handler of the page's commands: matches the name, decodes the arguments, finds
// the state objects and runs the body, at once on the main thread or as a task.

#include <string_view>

#include "core/command.hpp"
#include "shell/app.hpp"
#include "shell/invoke.hpp"

namespace core {

// The command of that exact name (byte for byte), or nothing. Allocates nothing.
const Command* find_command(std::string_view name);

// Returns false, leaving the call unanswered, for a name that is no command.
bool dispatch(shell::App& app, shell::Invoke&& invoke);

}  // namespace core
