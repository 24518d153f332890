/*
 * Hands the work to run_on_main, and does nothing when no window is named "main".
 */
#include "tray/show_main_window.hpp"

#include "shell/app.hpp"

namespace tray {

void show_main_window(shell::App& app) {
  app.run_on_main([&app] {
    shell::Window* main = app.window("main");
    if (!main) return;
    main->show();
    main->unminimize();
    main->set_focus();
  });
}

}  // namespace tray
