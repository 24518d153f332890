#pragma once
// The application handle: configuration, state objects by type, paths, windows, events and
// the main loop. One per process; every part of the host reaches the shell through it.

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/arrival_order.hpp"
#include "shell/config.hpp"
#include "shell/facility.hpp"
#include "shell/invoke.hpp"
#include "shell/scheme.hpp"
#include "shell/window.hpp"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _WebKitUserContentFilter WebKitUserContentFilter;
typedef struct _GMainLoop GMainLoop;

namespace shell {

class EventHub;

using SetupHook = std::function<std::expected<void, std::string>(class App&)>;
// A scheme handler that finds what it serves in the application's state.
using AppSchemeHandler = std::function<SchemeResponse(class App&, const SchemeRequest&)>;
// What carries one call on once its arguments are read: runs on the main thread, in the order
// the calls came.
using CallGo = std::move_only_function<void()>;
// Takes in a host command: reads its arguments (on any thread: large ones are read off the main
// thread) and gives what carries the call on; none for a name it does not handle (the shell then
// rejects with "Command {} not found").
using InvokeHandler = std::function<std::optional<CallGo>(class App&, Invoke&&)>;
// The group of a host command whose calls keep their order among themselves (arrival_order.hpp).
using OrderGroup = std::function<CallGroup(std::string_view command)>;

class App {
 public:
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // ---- state objects, found by type from any thread; the first registration wins ----
  template <class T>
  bool manage(std::shared_ptr<T> object) {
    std::unique_lock lock(state_mutex_);
    return states_.emplace(std::type_index(typeid(T)), std::move(object)).second;
  }
  template <class T>
  std::shared_ptr<T> state() const {
    std::shared_lock lock(state_mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

  // ---- configuration and paths ----
  const Config& config() const { return config_; }
  const std::vector<std::string>& args() const { return args_; }
  // The local data folder: $XDG_DATA_HOME when set, not empty and absolute, else
  // ~/.local/share; joined with the application identifier.
  std::expected<std::filesystem::path, std::string> app_local_data_dir() const;

  // ---- windows (main thread) ----
  std::expected<Window*, std::string> build_window(WindowSettings settings);
  Window* window(std::string_view label) const;
  std::vector<Window*> windows() const;
  Window* window_of(WebKitWebView* view) const;

  // ---- events: from any thread, never waiting ----
  // Payload keys reach the page in the order they were written; a plain nlohmann::json
  // converts, with its keys sorted.
  void emit(std::string_view event, const nlohmann::ordered_json& payload);
  void emit_to(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload);
  // The same with the payload written as JSON text already: a page's own payload goes out
  // without a copy of its value in the ordered kind.
  void emit_text_to(std::string_view label, std::string_view event, std::string payload_json);
  EventHub& events() { return *events_; }

  // ---- main loop ----
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  // Runs `work` on the main loop soon; never runs it inside this call.
  void run_on_main(std::function<void()> work);
  // Ends the event loop; run() then returns `code`.
  void exit(int code);
  // Sends what the windows were asked to do to the display now, also when the main loop does
  // not run again (the program is ending). Main thread.
  void flush_display();
  // Starts the program again with the same arguments and ends this process with status 0.
  // `program` replaces this program's own file (an AppImage that was just replaced).
  [[noreturn]] void restart(const std::filesystem::path& program = {});
  // Things to do just before the process ends or restarts, the last registered first.
  void at_exit(std::function<void()> work);

  // ---- the order of the page's calls (main thread) ----
  // Runs `go` once every call of the host command `command`'s group that has arrived so far has
  // been taken in (at once when none waits), its arguments read; the group's calls that arrive
  // later wait for it.
  void after_calls_arrived(std::string_view command, std::move_only_function<void()> go);

  Facility* facility(std::string_view name) const;
  // The scripts the facilities add to every web view, in the order of registration.
  std::vector<std::string_view> facility_scripts() const;
  WebKitWebContext* web_context() const { return context_; }
  // Compiles the filter that keeps documents of other origins off the command channel
  // (frame_filter.hpp) into `folder`, without waiting for it: windows built from now on load
  // their first page once it is in place, or once it has failed (logged; the host then refuses
  // such requests only after WebKit has read them). Main thread, before any window is built.
  void start_frame_filter(const std::filesystem::path& folder);
  // Whether no filter is being compiled, and the filter, none when there is none.
  bool frame_filter_settled() const { return !frame_filter_compiling_; }
  WebKitUserContentFilter* frame_filter() const { return frame_filter_; }

  // Runs the setup hook on the first turn of the loop, then the loop until exit().
  int run();

  // An application without toolkit, web context or windows: state objects, configuration,
  // paths and the run time work; events go nowhere. For tests of the parts behind the shell.
  static std::unique_ptr<App> headless(Config config, std::vector<std::string> args = {});

 private:
  friend class Builder;
  App(Config config, std::vector<std::string> args);
  void install_schemes(std::map<std::string, SchemeHandler> schemes);
  void settle_frame_filter(WebKitUserContentFilter* filter);
  void handle_ipc(WebKitURISchemeRequest* request);
  void run_exit_hooks();

  Config config_;
  std::vector<std::string> args_;
  std::thread::id main_thread_;
  mutable std::shared_mutex state_mutex_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
  std::vector<std::unique_ptr<Window>> windows_;
  std::vector<std::unique_ptr<Facility>> facilities_;
  std::unique_ptr<EventHub> events_;
  SetupHook setup_;
  InvokeHandler invoke_;
  OrderGroup order_group_;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentFilter* frame_filter_ = nullptr;
  bool frame_filter_compiling_ = false;
  std::mutex exit_mutex_;
  std::vector<std::function<void()>> exit_hooks_;
  ArrivalOrder arrivals_;
  int exit_code_ = 0;
  GMainLoop* loop_ = nullptr;
};

class Builder {
 public:
  Builder& facility(std::unique_ptr<Facility> facility);
  Builder& uri_scheme(std::string scheme, SchemeHandler handler);
  Builder& uri_scheme(std::string scheme, AppSchemeHandler handler);
  Builder& setup(SetupHook hook);
  // `group` tells which host commands keep their order among themselves; without it all do.
  // A facility's commands keep theirs.
  Builder& invoke_handler(InvokeHandler handler, OrderGroup group = {});
  // Serves the app origin from `assets` instead of the configuration's own provider.
  Builder& assets(std::shared_ptr<const AssetProvider> assets);
  // Initialises the toolkit and builds the application. Facilities' on_build run here, so a
  // second instance ends inside this call.
  std::expected<std::unique_ptr<App>, std::string> build(Config config, std::vector<std::string> args);

 private:
  std::vector<std::unique_ptr<Facility>> facilities_;
  std::map<std::string, SchemeHandler> schemes_;
  std::map<std::string, AppSchemeHandler> app_schemes_;
  SetupHook setup_;
  InvokeHandler invoke_;
  OrderGroup order_group_;
  std::shared_ptr<const AssetProvider> assets_;
};

}  // namespace shell
