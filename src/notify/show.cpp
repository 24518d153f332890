/*
 * Posts desktop notifications over the session bus through one Center that the whole process
 * shares. The first post finds the bus address, gathers the program's name and icon, and connects
 * with a click handler that raises the main window and then tells the page; later posts reuse that
 * connection.
 */
#include "notify/show.hpp"

#include <cstdlib>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <gio/gio.h>

#include "os/linux/notify/center.hpp"
#include "shell/app.hpp"
#include "tray/show_main_window.hpp"

namespace notify {

namespace {

using os::linux::notify::Center;

common::Result<std::string> session_bus_address() {
  GError* error = nullptr;
  char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) {
    std::string text = error ? error->message : "no session bus";
    // Clearing frees the message, so the text is copied out first.
    g_clear_error(&error);
    return std::unexpected(text);
  }
  // GLib hands over ownership of the address, hence the copy and the g_free.
  std::string owned(address);
  g_free(address);
  return owned;
}

// The click handler keeps a reference to the app, and the Center stays in a static, so the app
// must outlive any click that can arrive.
common::Result<std::shared_ptr<Center>> make_center(shell::App& app) {
  auto address = session_bus_address();
  if (!address) return std::unexpected(address.error());
  const char* appdir = std::getenv("APPDIR");
  os::linux::notify::Settings settings{
      *address,
      app.config().product_name.empty() ? std::string("Pellucor") : app.config().product_name,
      os::linux::notify::icon(appdir ? std::optional<std::string>(appdir) : std::nullopt),
  };
  // The window first, so the page's handler finds it shown.
  return Center::connect(std::move(settings), [&app](std::optional<std::string> data) {
    tray::show_main_window(app);
    app.emit_to("main", "notification-clicked", data ? nlohmann::ordered_json(*data) : nlohmann::ordered_json(nullptr));
  });
}

// Made once and never replaced; a failed making leaves it empty so the next try starts afresh.
common::Result<std::shared_ptr<Center>> center(shell::App& app) {
  static std::mutex lock;
  static std::shared_ptr<Center> made;
  // Held while connecting too, so that simultaneous first posts make one Center; the others wait.
  std::lock_guard held(lock);
  if (made) return made;
  auto fresh = make_center(app);
  if (!fresh) return std::unexpected(fmt::format("failed to reach the notification service: {}", fresh.error()));
  made = *fresh;
  return made;
}

}  // namespace

common::Result<void> show(shell::App& app, const std::string& title, const std::string& body, std::optional<std::string> data) {
  auto found = center(app);
  if (!found) return std::unexpected(found.error());
  return (*found)->post(title, body, std::move(data));
}

}  // namespace notify
