#pragma once
// The tray icon with its menu: the user's way back to the hidden main window, and the one
// way to end the running program.

#include <expected>
#include <string>
#include <string_view>

#include "tray/icon_event.hpp"

namespace shell {
class App;
}

namespace tray {

// Builds the icon and its two items, "Show Pellucor" and "Quit". Main thread, once.
std::expected<void, std::string> setup_tray(shell::App& app);

// Takes the icon off the panel as the program ends; nothing when there is none. Main thread.
void hide_tray(shell::App& app);

// What a chosen menu item does: "show" brings the window back, "quit" ends the program with
// status 0, after handing a ready installer to its installer. The hand-over runs off the main
// thread, and the exit reaches the main loop once it is done.
void on_menu_event(shell::App& app, std::string_view id);

// What the pointer on the icon does: a left click, once the button comes up, brings the window
// back; everything else is left to the desktop.
void on_icon_event(shell::App& app, const IconEvent& event);

}  // namespace tray
