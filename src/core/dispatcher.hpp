#pragma once
// The single handler of the page's commands: matches the name, decodes the arguments, finds
// the state objects and runs the body, at once on the main thread or as a task.

#include <optional>
#include <string_view>

#include "core/command.hpp"
#include "shell/app.hpp"
#include "shell/invoke.hpp"

namespace core {

// The command of that exact name (byte for byte), or nothing. Allocates nothing.
const Command* find_command(std::string_view name);

// Takes in a call: decodes its arguments and checks its state objects, on whichever thread
// calls it, and gives what carries it on, to run on the main thread in the order the calls came:
// the body at once there, as a task, or as a task in its line. None, leaving the call
// unanswered, for a name that is no command.
std::optional<shell::CallGo> take_in(shell::App& app, shell::Invoke&& invoke);

// Takes the call in and carries it on at once (main thread); false as take_in gives none.
bool dispatch(shell::App& app, shell::Invoke&& invoke);

}  // namespace core
