/*
 * Answers a page's questions about the windows of the application and their webviews. Listing
 * commands walk the application's windows; other window commands first resolve a label to a window
 * and then read its state from the window object or its GTK widget. Apart from the maximize toggle
 * nothing is changed, and each call is answered before the handler returns. Both facilities claim
 * every command and reject those they do not carry out.
 */
#include <gtk/gtk.h>

#include "common/record_json.hpp"
#include "shell/app.hpp"
#include "shell/facilities/facilities.hpp"

namespace shell {

namespace {

// Answers in device pixels, while GTK measures in logical ones: 800 by 600 at scale factor 2 gives
// 1600 by 1200. The outer size includes the frame the window manager draws.
nlohmann::json size_of(GtkWidget* widget, bool outer) {
  int width = 0, height = 0;
  GdkWindow* gdk = gtk_widget_get_window(widget);
  int scale = gtk_widget_get_scale_factor(widget);
  // A widget that is not realized has no GDK window and so no frame to measure; the outer size
  // then falls back to the plain window size.
  if (outer && gdk) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    width = frame.width;
    height = frame.height;
  } else {
    gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  }
  return {{"width", width * scale}, {"height", height * scale}};
}

std::string theme_name() {
  // Must be a `gboolean`, since `g_object_get` writes a value of that size through the pointer. It
  // stays FALSE, which means "light", when there are no default settings.
  gboolean dark = FALSE;
  if (GtkSettings* settings = gtk_settings_get_default()) g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
  return dark ? "dark" : "light";
}

// The window queries a page may make about its own or another window; nothing that moves,
// sizes, shows, hides or closes one, apart from the maximize toggle.
class WindowFacility final : public Facility {
 public:
  std::string_view name() const override { return "window"; }

  bool handle(App& app, FacilityCall& call) override {
    const std::string& c = call.command;
    // Handled before the label is read, as it concerns no single window.
    if (c == "get_all_windows") {
      // Starts as an array so that having no windows answers [] and not null.
      nlohmann::json labels = nlohmann::json::array();
      for (Window* w : app.windows()) labels.push_back(w->label());
      call.reply.resolve(labels);
      return true;
    }
    // Without a `label` the query is about the window the call came from.
    auto label = common::record_json::defaulted<std::string>(call.args, "label", call.label);
    if (!label) {
      call.reply.reject(invalid_args("window", c, label.error()));
      return true;
    }
    Window* window = app.window(*label);
    if (!window) {
      call.reply.reject("window not found");
      return true;
    }
    GtkWidget* widget = window->widget();
    // Each branch answers the reply exactly once. Some answers are fixed and do not look at the
    // window: closable, enabled, maximizable and minimizable are true, always on top is false.
    if (c == "title") call.reply.resolve(window->title());
    else if (c == "is_visible") call.reply.resolve(window->is_visible());
    else if (c == "is_minimized") call.reply.resolve(window->is_minimized());
    else if (c == "is_maximized") call.reply.resolve(window->is_maximized());
    else if (c == "is_focused") call.reply.resolve(window->is_focused());
    else if (c == "is_fullscreen") call.reply.resolve(window->is_fullscreen());
    else if (c == "is_decorated") call.reply.resolve(static_cast<bool>(gtk_window_get_decorated(GTK_WINDOW(widget))));
    else if (c == "is_resizable") call.reply.resolve(static_cast<bool>(gtk_window_get_resizable(GTK_WINDOW(widget))));
    else if (c == "is_closable" || c == "is_enabled" || c == "is_maximizable" || c == "is_minimizable") call.reply.resolve(true);
    else if (c == "is_always_on_top") call.reply.resolve(false);
    else if (c == "inner_size") call.reply.resolve(size_of(widget, false));
    else if (c == "outer_size") call.reply.resolve(size_of(widget, true));
    else if (c == "scale_factor") call.reply.resolve(static_cast<double>(gtk_widget_get_scale_factor(widget)));
    else if (c == "theme") call.reply.resolve(theme_name());
    else if (c == "internal_toggle_maximize") {
      window->toggle_maximize();
      call.reply.resolve(nullptr);
    } else {
      call.reply.reject(not_available("window", c));
    }
    return true;
  }
};

// Reports one webview for each window and gives it the window's own label: a window "main" is
// listed with both `label` and `windowLabel` set to "main".
class WebviewFacility final : public Facility {
 public:
  std::string_view name() const override { return "webview"; }

  bool handle(App& app, FacilityCall& call) override {
    if (call.command == "get_all_webviews") {
      nlohmann::json views = nlohmann::json::array();
      for (Window* w : app.windows()) views.push_back({{"label", w->label()}, {"windowLabel", w->label()}});
      call.reply.resolve(views);
    } else {
      call.reply.reject(not_available("webview", call.command));
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<Facility> make_window_facility() { return std::make_unique<WindowFacility>(); }
std::unique_ptr<Facility> make_webview_facility() { return std::make_unique<WebviewFacility>(); }

}  // namespace shell
