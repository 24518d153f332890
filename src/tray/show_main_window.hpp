#pragma once

namespace shell {
class App;
}

namespace tray {

// Brings the main window back: shown, unminimized and focused. From any thread.
void show_main_window(shell::App& app);

}  // namespace tray
