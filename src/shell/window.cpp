#include "shell/window.hpp"

#include <cstdlib>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <nlohmann/json.hpp>

#include "shell/app.hpp"
#include "shell/command_body.hpp"
#include "shell/events.hpp"
#include "shell/origin.hpp"

namespace shell {

namespace {

void add_script(WebKitUserContentManager* manager, std::string_view source, bool app_origin_only) {
  static const char* const kAppPages[] = {"pellucor://localhost/*", nullptr};
  std::string text(source);
  WebKitUserScript* script =
      webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                             app_origin_only ? kAppPages : nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

std::string absolute_url(const std::string& url) {
  if (url.find("://") != std::string::npos) return url;
  return std::string(kAppOrigin) + (url.starts_with('/') ? "" : "/") + url;
}

void set_icon(GtkWindow* window, const Icon& icon) {
  if (icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4 || icon.width == 0) return;
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                static_cast<int>(icon.height), static_cast<int>(icon.width) * 4);
  gtk_window_set_icon(window, pixbuf);
  g_object_unref(pixbuf);
  g_bytes_unref(bytes);
}

bool automation_wanted() {
  const char* value = std::getenv("PELLUCOR_WEBDRIVER");
  return value && std::string_view(value) == "1";
}

}  // namespace

struct Window::Signals {
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) { return static_cast<Window*>(self)->on_delete(); }

  static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* self = static_cast<Window*>(data);
    self->minimized_ = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
    self->maximized_ = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
    self->fullscreen_ = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
    return FALSE;
  }

  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<Window*>(data);
    WindowEventArgs args{WindowEvent::Focused};
    if (self->on_event_) self->on_event_(args);
    return FALSE;
  }

  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<Window*>(data);
    WindowEventArgs args{WindowEvent::Unfocused};
    if (self->on_event_) self->on_event_(args);
    return FALSE;
  }

  static void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer self) { static_cast<Window*>(self)->on_load_changed(event); }

  // A request for a new window never makes one; the handler decides what else happens.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto* self = static_cast<Window*>(data);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (self->on_new_window_) self->on_new_window_(uri ? uri : "");
    return nullptr;
  }

  // The main frame's document comes only from the app origin. Frames inside the page may show
  // what they like. WebKit says which frame a navigation is for only once its answer arrives,
  // so the refusal comes then, before anything of it is shown.
  static gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE || !static_cast<Window*>(data)->on_outside_navigation_) return FALSE;
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    if (uri && is_app_url(uri)) return FALSE;
    webkit_policy_decision_ignore(decision);
    static_cast<Window*>(data)->refuse_navigation(uri ? uri : "");
    return TRUE;
  }

  // A navigation that never got an answer (a scheme WebKit cannot load, such as mailto, or an
  // address that cannot be reached) is refused too, and without WebKit's error page in place
  // of the app. Policy refusals and stops end here as well and are already dealt with.
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
        g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
      return FALSE;
    if (!uri || is_app_url(uri) || !static_cast<Window*>(data)->on_outside_navigation_) return FALSE;
    static_cast<Window*>(data)->refuse_navigation(uri);
    return TRUE;
  }
};

Window::Window(App& app, WindowSettings settings)
    : app_(app),
      label_(std::move(settings.label)),
      on_page_load_(std::move(settings.on_page_load)),
      on_new_window_(std::move(settings.on_new_window)),
      on_outside_navigation_(std::move(settings.on_outside_navigation)) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  add_script(manager, "Object.defineProperty(window, '__PELLUCOR_SHELL_LABEL__', {value: " + nlohmann::json(label_).dump() + "});",
             false);
  for (std::string_view script : app.config().global_scripts) add_script(manager, with_argument_limit(script), false);
  for (std::string_view script : app.facility_scripts()) add_script(manager, script, false);
  for (const auto& script : settings.init_scripts) add_script(manager, script.source, script.app_origin_only);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context(), "user-content-manager", manager,
                                       "is-controlled-by-automation", automation_wanted() ? TRUE : FALSE, nullptr));
  g_object_unref(manager);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), settings.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), settings.width, settings.height);
  if (settings.min_width > 0 || settings.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = settings.min_width;
    hints.min_height = settings.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  set_icon(GTK_WINDOW(window_), app.config().default_window_icon);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  g_signal_connect(window_, "delete-event", G_CALLBACK(Signals::on_delete), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(Signals::on_state), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(Signals::on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(Signals::on_focus_out), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(Signals::on_load), this);
  g_signal_connect(view_, "create", G_CALLBACK(Signals::on_create), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(Signals::on_policy), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(Signals::on_load_failed), this);

  gtk_widget_show(GTK_WIDGET(view_));
  if (settings.visible) gtk_widget_show(window_);
  last_app_url_ = absolute_url(settings.url);
  // No page loads before the filter is in place, so none ever posts to the command channel
  // from a frame of another site unfiltered.
  first_url_ = last_app_url_;
  if (app.frame_filter_settled()) start(app.frame_filter());
}

void Window::start(WebKitUserContentFilter* filter) {
  if (!first_url_) return;
  if (filter) webkit_user_content_manager_add_filter(webkit_web_view_get_user_content_manager(view_), filter);
  webkit_web_view_load_uri(view_, first_url_->c_str());
  first_url_.reset();
}

Window::~Window() {
  if (window_) gtk_widget_destroy(window_);
}

void Window::set_window_event_handler(std::function<void(WindowEventArgs&)> handler) { on_event_ = std::move(handler); }

void Window::refuse_navigation(const std::string& url) { on_outside_navigation_(url); }

// about:blank and about:srcdoc documents get no answer to decide on, and WebKit asks about them
// without saying whether they are for the main frame or a frame inside the page, where they
// are common. One that has replaced the app in the main frame is refused once it shows, and the
// app's page is loaded again in its place.
void Window::return_to_app(const std::string& url) {
  refuse_navigation(url);
  if (is_app_url(last_app_url_)) webkit_web_view_load_uri(view_, last_app_url_.c_str());
}

bool Window::on_delete() {
  WindowEventArgs args{WindowEvent::CloseRequested};
  if (on_event_) on_event_(args);
  return args.prevent_close;
}

void Window::on_load_changed(int event) {
  const char* uri = webkit_web_view_get_uri(view_);
  // A page counts as started once its load is committed: the old document is gone then.
  if (event == WEBKIT_LOAD_COMMITTED) {
    app_.events().forget(view_);
    if (on_page_load_) on_page_load_({PageLoadEvent::Started, uri ? uri : ""});
    if (uri && is_app_url(uri)) {
      last_app_url_ = uri;
    } else if (on_outside_navigation_) {
      return_to_app(uri ? uri : "");
      return;
    }
  } else if (event == WEBKIT_LOAD_FINISHED) {
    if (on_page_load_) on_page_load_({PageLoadEvent::Finished, uri ? uri : ""});
  }
}

void Window::post(std::function<void(Window&)> work) {
  if (app_.on_main_thread()) {
    work(*this);
    return;
  }
  app_.run_on_main([this, work = std::move(work)] { work(*this); });
}

void Window::show() { post([](Window& w) { gtk_widget_show(w.window_); }); }
void Window::hide() { post([](Window& w) { gtk_widget_hide(w.window_); }); }
void Window::unminimize() { post([](Window& w) { gtk_window_deiconify(GTK_WINDOW(w.window_)); }); }
void Window::set_focus() { post([](Window& w) { gtk_window_present(GTK_WINDOW(w.window_)); }); }
void Window::reload() {
  post([](Window& w) {
    if (!w.first_url_) webkit_web_view_reload(w.view_);
  });
}
void Window::navigate(const std::string& url) {
  post([url](Window& w) {
    if (w.first_url_) w.first_url_ = absolute_url(url);
    else webkit_web_view_load_uri(w.view_, absolute_url(url).c_str());
  });
}
void Window::set_title(const std::string& title) {
  post([title](Window& w) { gtk_window_set_title(GTK_WINDOW(w.window_), title.c_str()); });
}

bool Window::is_visible() const { return gtk_widget_get_visible(window_); }
bool Window::is_minimized() const { return minimized_; }
bool Window::is_maximized() const { return maximized_; }
bool Window::is_fullscreen() const { return fullscreen_; }
bool Window::is_focused() const { return gtk_window_is_active(GTK_WINDOW(window_)); }

std::string Window::title() const {
  const char* title = gtk_window_get_title(GTK_WINDOW(window_));
  return title ? title : "";
}

std::string Window::url() const {
  const char* uri = webkit_web_view_get_uri(view_);
  return uri ? uri : "";
}

void Window::toggle_maximize() {
  if (maximized_) gtk_window_unmaximize(GTK_WINDOW(window_));
  else gtk_window_maximize(GTK_WINDOW(window_));
}

void Window::eval(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

}  // namespace shell
