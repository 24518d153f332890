/*
 * Sets up the tray icon with its two-entry menu and turns what the user does there into app
 * actions. setup_tray writes the icon file, builds the menu and stores the Indicator in the app's
 * state, where hide_tray looks it up. Menu choices arrive in on_menu_event with the id given to
 * menu_item, pointer events in on_icon_event. Both can bring the main window back, and quitting
 * goes through the update hand-over when there is an update manager.
 */
#include "tray/tray.hpp"

#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>
#include <gtk/gtk.h>

#include "fatal/fatal.hpp"
#include "shell/app.hpp"
#include "tray/indicator.hpp"
#include "tray/show_main_window.hpp"
#include "update/hand_over.hpp"
#include "update/manager.hpp"

namespace tray {

namespace {

// The indicator shows icons from files: the default window icon, written once for this
// user. The folder is private to the user so no one else can swap the picture.
std::expected<std::string, std::string> icon_file(const shell::Icon& icon) {
  const char* runtime = g_get_user_runtime_dir();
  std::filesystem::path folder = std::filesystem::path(runtime) / "pellucor-tray";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
  std::filesystem::path file = folder / "tray-icon.png";
  // The pixbuf borrows the pixels without copying, so icon has to outlive it. Rows are packed at
  // four bytes a pixel: a width of 32 gives a row stride of 128.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                               static_cast<int>(icon.height), static_cast<int>(icon.width) * 4, nullptr, nullptr);
  GError* failure = nullptr;
  bool saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &failure, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string text = fmt::format("failed to write the tray icon {}: {}", file.string(), failure ? failure->message : "?");
    g_clear_error(&failure);
    return std::unexpected(text);
  }
  return file.string();
}

struct Item {
  shell::App* app;
  std::string id;
};

// The widget is returned with a floating reference, which the menu takes over on append.
GtkWidget* menu_item(shell::App& app, const char* id, const char* text) {
  GtkWidget* item = gtk_menu_item_new_with_label(text);
  // The Item belongs to the signal connection and is deleted with it, so it lives as long as the
  // menu entry can be chosen.
  g_signal_connect_data(
      item, "activate",
      G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
        auto* chosen = static_cast<Item*>(data);
        on_menu_event(*chosen->app, chosen->id);
      }),
      new Item{&app, id}, [](gpointer data, GClosure*) { delete static_cast<Item*>(data); }, GConnectFlags(0));
  gtk_widget_show(item);
  return item;
}

}  // namespace

std::expected<void, std::string> setup_tray(shell::App& app) {
  const shell::Icon& icon = app.config().default_window_icon;
  if (icon.rgba.empty()) fatal::end("the configuration has no default window icon");
  auto file = icon_file(icon);
  if (!file) return std::unexpected(file.error());

  GtkWidget* menu = gtk_menu_new();
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), menu_item(app, "show", "Show Pellucor"));
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), menu_item(app, "quit", "Quit"));
  // The callback keeps a reference to app, so app has to outlive the indicator.
  auto indicator = Indicator::create("main-tray", *file, "Pellucor", GTK_MENU(menu),
                                     [&app](const IconEvent& event) { on_icon_event(app, event); });
  if (!indicator) return std::unexpected(indicator.error());
  app.manage(std::make_shared<Indicator>(*indicator));
  return {};
}

void hide_tray(shell::App& app) {
  if (auto indicator = app.state<Indicator>()) indicator->hide();
}

void on_menu_event(shell::App& app, std::string_view id) {
  if (id == "show") {
    show_main_window(app);
  } else if (id == "quit") {
    auto updates = app.state<update::UpdateManager>();
    // Without an update manager there is nothing to hand over, so the app exits directly.
    if (!updates) {
      app.exit(0);
      return;
    }
    // The hand-over may wait for an install under way and for a password: it runs off the main
    // thread, and the exit comes back to the main loop when it is done.
    update::hand_over_on_quit(*updates, update::this_process(app.config().version),
                              [&app] { app.run_on_main([&app] { app.exit(0); }); });
  }
}

void on_icon_event(shell::App& app, const IconEvent& event) {
  // Acting on the release alone makes one click count once, since the press arrives as a separate
  // Click with state Down.
  if (event.kind == IconEvent::Kind::Click && event.button == IconEvent::Button::Left && event.state == IconEvent::State::Up) {
    show_main_window(app);
  }
}

}  // namespace tray
