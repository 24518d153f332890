#pragma once
// The start-up sequence the shell runs once on the main thread when the loop is ready.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bundle/slot.hpp"
#include "shell/app.hpp"

namespace core {

std::expected<void, std::string> setup(shell::App& app, std::shared_ptr<bundle::Slot> slot);

// True when one argument, the program name included, is exactly "--autostart".
bool launched_at_login(const std::vector<std::string>& args);

// Close refused, window hidden: closing the main window never ends the program.
void on_window_event(shell::Window& window, shell::WindowEventArgs& event);

// A second start shows the main window again, unless it is a start at sign-in.
void on_second_start(shell::App& app, const std::vector<std::string>& args);

}  // namespace core
