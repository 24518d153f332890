#pragma once
// The shell's global interface scripts for pages, compiled in from src/shell/scripts/.

#include <string_view>

namespace shell::scripts {

extern const std::string_view core;
extern const std::string_view autostart;
extern const std::string_view dialog;
extern const std::string_view notification;
extern const std::string_view opener;
extern const std::string_view updater;

}  // namespace shell::scripts
