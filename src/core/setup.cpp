#include "core/setup.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "tray/show_main_window.hpp"

namespace core {

namespace {

std::expected<std::filesystem::path, std::string> make_data_folder(const shell::App& app) {
  auto folder = app.app_local_data_dir();
  if (!folder) return std::unexpected(folder.error());
  std::error_code error;
  std::filesystem::create_directories(*folder, error);
  if (error || !std::filesystem::is_directory(*folder)) {
    int code = error ? error.value() : ENOTDIR;
    return std::unexpected(fmt::format("failed to create {}: {} (os error {})", folder->string(), std::strerror(code), code));
  }
  return *folder;
}

}  // namespace

bool launched_at_login(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (arg == "--autostart") return true;
  }
  return false;
}

void on_window_event(shell::Window& window, shell::WindowEventArgs& event) {
  if (event.kind != shell::WindowEvent::CloseRequested) return;
  event.prevent_close = true;
  window.hide();
}

void on_second_start(shell::App& app, const std::vector<std::string>& args) {
  if (launched_at_login(args)) return;
  tray::show_main_window(app);
}

std::expected<void, std::string> setup(shell::App& app) {
  auto data = make_data_folder(app);
  if (!data) return std::unexpected(data.error());

  shell::WindowSettings settings;
  settings.label = "main";
  settings.url = "index.html";
  settings.title = "Pellucor";
  settings.width = 1280;
  settings.height = 800;
  settings.min_width = 900;
  settings.min_height = 600;
  settings.visible = !launched_at_login(app.args());
  auto window = app.build_window(std::move(settings));
  if (!window) return std::unexpected(window.error());
  shell::Window* main = *window;
  main->set_window_event_handler([main](shell::WindowEventArgs& event) { on_window_event(*main, event); });
  return {};
}

}  // namespace core
