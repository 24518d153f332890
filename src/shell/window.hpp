#pragma once
// A top-level window with its web view. Methods run on the main thread; the ones that change
// the window may be called from any thread and then post their work to the main loop.

#include <functional>
#include <optional>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentFilter WebKitUserContentFilter;

namespace shell {

class App;

enum class PageLoadEvent { Started, Finished };

struct PageLoad {
  PageLoadEvent event;
  std::string url;
};

enum class WindowEvent { CloseRequested, Focused, Unfocused, Destroyed };

struct WindowEventArgs {
  WindowEvent kind;
  bool prevent_close = false;  // set by the handler of a CloseRequested to keep the window
};

struct InitScript {
  std::string source;
  // Runs only in documents of the app origin, so an outside site never receives it.
  bool app_origin_only = false;
};

struct WindowSettings {
  std::string label;
  std::string url;  // relative to the app origin ("index.html") or absolute
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool visible = true;
  std::vector<InitScript> init_scripts;
  // Asked for every request of a new window (target=_blank, window.open); the new window is
  // never made, the handler only decides what else happens.
  std::function<void(const std::string& url)> on_new_window;
  // When set, the window's main frame stays on the app origin, so that no other site can pass
  // for the app in it: every navigation elsewhere is refused, the page stays, and this handler
  // only decides what else happens.
  std::function<void(const std::string& url)> on_outside_navigation;
  std::function<void(const PageLoad&)> on_page_load;
};

class Window {
 public:
  Window(App& app, WindowSettings settings);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return label_; }
  WebKitWebView* web_view() const { return view_; }
  GtkWidget* widget() const { return window_; }

  void set_window_event_handler(std::function<void(WindowEventArgs&)> handler);

  void show();
  void hide();
  void unminimize();
  void set_focus();
  void reload();
  void navigate(const std::string& url);
  void set_title(const std::string& title);

  // Main thread only.
  bool is_visible() const;
  bool is_minimized() const;
  bool is_maximized() const;
  bool is_focused() const;
  bool is_fullscreen() const;
  std::string title() const;
  std::string url() const;
  void toggle_maximize();
  // Runs a script in the page's main frame; the result is not awaited.
  void eval(const std::string& script);
  // The application's frame filter has settled (App::frame_filter): the web view takes it,
  // none when it could not be made, and loads its first page. Later calls do nothing.
  void start(WebKitUserContentFilter* filter);

 private:
  struct Signals;
  void post(std::function<void(Window&)> work);
  void on_load_changed(int event);
  void refuse_navigation(const std::string& url);
  void return_to_app(const std::string& url);
  bool on_delete();

  App& app_;
  std::string label_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::function<void(WindowEventArgs&)> on_event_;
  std::function<void(const PageLoad&)> on_page_load_;
  std::function<void(const std::string&)> on_new_window_;
  std::function<void(const std::string&)> on_outside_navigation_;
  // The app page the main frame last showed, where a refused document that got in sends it back.
  std::string last_app_url_;
  // The page to load first, until the frame filter has settled; none once it has.
  std::optional<std::string> first_url_;
  bool minimized_ = false;
  bool maximized_ = false;
  bool fullscreen_ = false;
};

}  // namespace shell
