/*
 * Joins the GTK main loop, WebKit's custom schemes, the windows and the facilities into one App,
 * which Builder::build puts together and run() drives. Page requests arrive through the registered
 * schemes; those for commands go to handle_ipc, which checks permission, takes a place in
 * arrivals_, has the arguments read and answers later through a Reply. The window list, the frame
 * filter and arrivals_ have no lock and belong to the main thread, so other threads reach them
 * through run_on_main. State objects and exit hooks have mutexes of their own.
 */
#include "shell/app.hpp"

#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "common/call_bytes.hpp"
#include "common/handover.hpp"
#include "common/os_error.hpp"
#include "fatal/fatal.hpp"
#include "runtime/runtime.hpp"
#include "shell/app_protocol.hpp"
#include "shell/asset_protocol.hpp"
#include "shell/command_body.hpp"
#include "shell/events.hpp"
#include "shell/frame_filter.hpp"
#include "shell/home_folder.hpp"
#include "shell/ipc.hpp"
#include "shell/order_key.hpp"
#include "shell/origin.hpp"
#include "shell/scheme_off_main.hpp"
#include "shell/webkit_scheme.hpp"

extern char** environ;

namespace shell {

namespace {

struct SchemeEntry {
  App* app;
  SchemeHandler handler;
  bool off_main = false;
};

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* entry = static_cast<SchemeEntry*>(data);
  if (entry->off_main) {
    // The handler goes along by reference, which holds because a SchemeEntry is not freed while
    // the process lives.
    answer_off_main(*entry->app, request, entry->handler);
    return;
  }
  finish_request(request, entry->handler(read_request(request)));
}

void register_scheme(WebKitWebContext* context, const std::string& scheme, SchemeEntry* entry) {
  // No destroy callback is given, so WebKit will not free `entry`; it has to stay valid for as
  // long as the context can call it.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request, entry, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

bool automation_wanted() {
  const char* value = std::getenv("PELLUCOR_WEBDRIVER");
  return value && std::string_view(value) == "1";
}

}  // namespace

// The constructing thread counts as the main thread from here on. EventHub gets an App that is
// only half built: members declared after events_, such as context_ and loop_, are not set yet, so
// its constructor must not read them.
App::App(Config config, std::vector<std::string> args)
    : config_(std::move(config)), args_(std::move(args)), main_thread_(std::this_thread::get_id()),
      events_(std::make_unique<EventHub>(*this)) {}

App::~App() {
  if (loop_) g_main_loop_unref(loop_);
  if (frame_filter_) webkit_user_content_filter_unref(frame_filter_);
}

std::unique_ptr<App> App::headless(Config config, std::vector<std::string> args) {
  // make_unique cannot reach the private constructor. context_ stays null in such an App, and
  // loop_ too until run() is called.
  return std::unique_ptr<App>(new App(std::move(config), std::move(args)));
}

std::expected<std::filesystem::path, std::string> App::app_local_data_dir() const {
  std::filesystem::path base;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // Also passes over an empty or relative value. The home folder is looked up only in that case,
  // so a user without one gets no error while the variable holds an absolute path.
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    auto home = home_folder();
    if (!home) return std::unexpected(std::string("could not find the home folder of this user"));
    base = std::filesystem::path(*home) / ".local/share";
  }
  return base / config_.identifier;
}

std::expected<Window*, std::string> App::build_window(WindowSettings settings) {
  if (settings.label.empty()) return std::unexpected(std::string("a window needs a label"));
  if (window(settings.label)) return std::unexpected(fmt::format("a window with the label `{}` already exists", settings.label));
  // Each window has its own allocation, so pointers handed out stay valid when windows_ grows. The
  // label checks come first because `settings` is moved from here.
  windows_.push_back(std::make_unique<Window>(*this, std::move(settings)));
  return windows_.back().get();
}

Window* App::window(std::string_view label) const {
  for (const auto& w : windows_) {
    if (w->label() == label) return w.get();
  }
  return nullptr;
}

std::vector<Window*> App::windows() const {
  std::vector<Window*> out;
  for (const auto& w : windows_) out.push_back(w.get());
  return out;
}

Window* App::window_of(WebKitWebView* view) const {
  for (const auto& w : windows_) {
    if (w->web_view() == view) return w.get();
  }
  return nullptr;
}

Facility* App::facility(std::string_view name) const {
  for (const auto& f : facilities_) {
    if (f->name() == name) return f.get();
  }
  return nullptr;
}

std::vector<std::string_view> App::facility_scripts() const {
  std::vector<std::string_view> scripts;
  for (const auto& f : facilities_) {
    for (auto script : f->scripts()) scripts.push_back(script);
  }
  return scripts;
}

void App::emit(std::string_view event, const nlohmann::ordered_json& payload) { emit_to("", event, payload); }

void App::emit_to(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload) {
  // By default dump() throws on text that is not valid UTF-8; with `replace` the bad bytes become
  // U+FFFD and the event still goes out.
  emit_text_to(label, event, payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void App::emit_text_to(std::string_view label, std::string_view event, std::string payload_json) {
  // Written out here, on the sender's thread: the main loop only hands the script to the pages.
  // Until then it counts with the answers on their way to the page.
  std::string script = EventHub::script(event, std::move(payload_json));
  // std::function needs a copyable closure, and a shared pointer is one whatever it points to. The
  // share is given back when the job is deleted, after the script was delivered.
  auto held = std::make_shared<common::CallBytes::Share>(common::call_bytes().answer(script.size()));
  run_on_main([this, label = std::string(label), event = std::string(event), script = std::move(script), held] {
    events_->deliver(label, event, script);
  });
}

void App::run_on_main(std::function<void()> work) {
  auto* job = new std::function<void()>(std::move(work));
  common::handing_over(job);
  // Once added, the job may run and be deleted on the main thread at any moment, so nothing here
  // may touch it afterwards. All jobs have the same priority, so the loop runs them in the order
  // they were added.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        common::taking_over(data);
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void App::at_exit(std::function<void()> work) {
  std::lock_guard lock(exit_mutex_);
  exit_hooks_.push_back(std::move(work));
}

void App::run_exit_hooks() {
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(exit_mutex_);
    // The hooks are taken out under the lock and run without it, so a hook may call at_exit
    // without a deadlock, though what it adds is not part of this pass. Each hook runs once, as a
    // later call finds the list empty.
    hooks.swap(exit_hooks_);
  }
  // The last registered first: what was started later, and may use what came before it, ends
  // first.
  for (auto hook = hooks.rbegin(); hook != hooks.rend(); ++hook) (*hook)();
}

void App::exit(int code) {
  exit_code_ = code;
  if (loop_) g_main_loop_quit(loop_);
}

void App::flush_display() {
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
}

void App::restart(const std::filesystem::path& replacement) {
  // What the hooks and the runtime have to finish is done before the new process starts, so the
  // two do not overlap in it.
  run_exit_hooks();
  runtime::stop_at_quit();
  std::vector<char*> argv;
  std::string program = replacement.empty() ? std::string("/proc/self/exe") : replacement.string();
  for (auto& arg : args_) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (int error = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ); error != 0) {
    fatal::end(fmt::format("could not start the program again: {}", common::os_error(error)));
  }
  // _Exit runs no destructors and flushes no streams, so buffered output would be lost without
  // this.
  std::fflush(nullptr);
  std::_Exit(0);
}

int App::run() {
  // Created before the hook is posted, so a setup hook that calls exit() already finds a loop to
  // quit.
  loop_ = g_main_loop_new(nullptr, FALSE);
  run_on_main([this] {
    if (!setup_) return;
    if (auto result = setup_(*this); !result) fatal::end(fmt::format("Failed to setup app: {}", result.error()));
  });
  g_main_loop_run(loop_);
  run_exit_hooks();
  return exit_code_;
}

void App::install_schemes(std::map<std::string, SchemeHandler> schemes) {
  // Scheme entries live as long as the process, like the web context that calls them.
  auto assets = config_.assets;
  // emplace keeps an existing entry, so a handler the Builder was given for this scheme wins over
  // this one. The provider is captured by value because the handler runs off the main thread.
  schemes.emplace(std::string(kAppScheme), [assets](const SchemeRequest& request) {
    if (!assets) return SchemeResponse::text(404, fmt::format("asset not found: {}", request.path));
    return serve_app_asset(*assets, percent_decode(request.path));
  });
  schemes.emplace(std::string(kAssetScheme), [this](const SchemeRequest& request) {
    auto data = app_local_data_dir();
    if (!data) return SchemeResponse::text(403, data.error());
    return serve_scoped_file(*data / "basemaps", request);
  });
  // The app's pages carry the page global, which takes a while to build after each change of the
  // store: they are answered off the main thread.
  for (auto& [scheme, handler] : schemes) {
    register_scheme(context_, scheme, new SchemeEntry{this, std::move(handler), scheme == kAppScheme});
  }

  // Registered apart from the others: their handlers return a finished response, while a command
  // is answered later through its Reply.
  webkit_web_context_register_uri_scheme(
      context_, std::string(kIpcScheme).c_str(),
      [](WebKitURISchemeRequest* request, gpointer self) { static_cast<App*>(self)->handle_ipc(request); }, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kIpcScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kIpcScheme).c_str());
}

void App::start_frame_filter(const std::filesystem::path& folder) {
  // Set before compiling starts, so a window built in the meantime sees that the filter is not
  // settled, and a callback that came at once would still leave the flag false.
  frame_filter_compiling_ = true;
  compile_frame_filter(folder, [this](std::expected<WebKitUserContentFilter*, std::string> filter) {
    if (!filter) {
      std::fputs(fmt::format("pellucor: {}; requests of other sites' frames are refused only once WebKit has read them\n",
                             filter.error())
                     .c_str(),
                 stderr);
    }
    // A failure settles too, with a null filter; otherwise the windows waiting for it would never
    // start.
    settle_frame_filter(filter.value_or(nullptr));
  });
}

void App::settle_frame_filter(WebKitUserContentFilter* filter) {
  // Both fields are set before any window starts, so whatever start() asks of the App sees the
  // settled state.
  frame_filter_ = filter;
  frame_filter_compiling_ = false;
  for (const auto& w : windows_) w->start(filter);
}

void App::handle_ipc(WebKitURISchemeRequest* request) {
  SchemeRequest head = read_request(request);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  Window* window = view ? window_of(view) : nullptr;
  std::string origin = head.header("Origin");

  // This reference belongs to the reply and is dropped after finish_request. A second one, taken
  // further down for reading the arguments, is dropped when the call's turn comes.
  g_object_ref(request);
  // The arguments count against the calls' budget from their first byte until the call has
  // answered, and so does what reading them builds; the answer counts from then until the engine
  // has taken it.
  auto held = std::make_shared<common::CallBytes::Share>(common::call_bytes().arguments());
  Reply reply([this, request, origin, held](bool ok, std::string json_text) {
    // Released by hand: other closures may still hold copies of `held`, and waiting for the last
    // of them would count the arguments for too long.
    held->release();
    auto answer = std::make_shared<common::CallBytes::Share>(common::call_bytes().answer(json_text.size()));
    // The answer becomes the response's bytes on the thread that answers, not on the main thread.
    std::vector<std::uint8_t> body(json_text.begin(), json_text.end());
    // Swapping with an empty string frees the buffer, which clear() need not do; the bytes are in
    // `body` by now.
    std::string().swap(json_text);
    run_on_main([request, origin, ok, body = std::move(body), answer = std::move(answer)]() mutable {
      SchemeResponse response;
      response.status = ok ? 200 : 400;
      response.mime = "application/json";
      response.body = std::move(body);
      response.held = std::move(answer);
      response.headers.emplace_back("Access-Control-Allow-Origin", origin.empty() ? "*" : origin);
      finish_request(request, std::move(response));
      g_object_unref(request);
    });
  });

  Invoke invoke;
  // "/plugin%3Awindow%7Ctitle" loses its slash and becomes "plugin:window|title", the form in
  // which grants are keyed.
  invoke.name = percent_decode(std::string_view(head.path).substr(head.path.starts_with('/') ? 1 : 0));
  invoke.raw = head.header("Content-Type").starts_with("application/octet-stream");
  invoke.label = window ? window->label() : std::string();
  invoke.origin = origin;
  invoke.reply = reply;
  invoke.hold_built = [held](std::size_t n) { return common::call_bytes().grow(*held, n); };
  // A command that may not run costs no copy of its arguments.
  auto decision = check(config_.authority, invoke.name, invoke.label, invoke.origin);
  // A refused call returns before it takes a ticket, so it cannot hold up the calls behind it.
  if (!decision) {
    reply.reject(decision.error());
    return;
  }
  g_object_ref(request);
  // A copy, because `invoke` is moved into the callback in the same call that is passed the name.
  std::string name = invoke.name;
  // Calls of one facility share a group such as "plugin:window", with no member to split it by.
  // Host commands use the group order_group_ gives, or the unnamed one when it is not set.
  CallGroup group{"plugin:" + decision->facility};
  if (decision->host_command) group = order_group_ ? order_group_(name) : CallGroup{};
  // The ticket is taken now, on arrival, and made ready only once the arguments are read, so
  // bodies that finish in another order still run in the order of their calls within a group.
  const auto ticket = arrivals_.arrive(
      group.name, group.split_by.empty() || invoke.raw ? std::nullopt : leading_text_member(request, group.split_by));
  read_command_body(
      request, name, common::call_bytes(), held,
      [this, ticket, request, decision = *decision, invoke = std::move(invoke)](
          std::expected<CommandBody, std::string> body) mutable {
        // What carries the call on, in its turn; the page may have gone while its arguments
        // were read.
        auto go_on = [this, ticket, request](std::move_only_function<void(WebKitWebView*)> go) {
          arrivals_.ready(ticket, [request, go = std::move(go)]() mutable {
            WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
            g_object_unref(request);
            go(view);
          });
        };
        if (!body) {
          go_on([reply = invoke.reply, error = std::move(body.error())](WebKitWebView*) { reply.reject(error); });
          return;
        }
        if (body->size() <= kSmallArgumentBytes) {
          invoke.body = std::move(*body).join();
          go_on(take_in_invoke(*this, invoke_, std::move(invoke), decision));
          return;
        }
        // Large arguments are joined and read off the main thread, which meanwhile goes on with
        // the calls of other groups; their call takes its turn once they are read.
        auto taking = std::make_shared<std::pair<Invoke, CommandBody>>(std::move(invoke), std::move(*body));
        // The invoke handler may thus run here while the main thread is taking in another call, so
        // it has to bear being used from several threads at once. decision.scope stays valid, as
        // it points into config_.
        runtime::Runtime::global().blocking().post([this, go_on, taking, decision] {
          taking->first.body = std::move(taking->second).join();
          // The result is move-only, which run_on_main's std::function cannot hold, so it travels
          // behind a shared pointer. arrivals_ is then touched on the main thread again.
          auto go = std::make_shared<std::move_only_function<void(WebKitWebView*)>>(
              take_in_invoke(*this, invoke_, std::move(taking->first), decision));
          run_on_main([go_on, go] { go_on(std::move(*go)); });
        });
      });
}

void App::after_calls_arrived(std::string_view command, std::move_only_function<void()> go) {
  const CallGroup group = order_group_ ? order_group_(command) : CallGroup{};
  // The ticket is ready as soon as it is taken, so `go` waits only for calls ahead of it.
  arrivals_.ready(arrivals_.arrive(group.name), std::move(go));
}

// ---- Builder ----

Builder& Builder::facility(std::unique_ptr<Facility> facility) {
  facilities_.push_back(std::move(facility));
  return *this;
}

Builder& Builder::uri_scheme(std::string scheme, SchemeHandler handler) {
  // Assignment makes the last handler for a scheme win among those of this kind; build() later
  // lets an AppSchemeHandler of the same name replace it.
  schemes_[std::move(scheme)] = std::move(handler);
  return *this;
}

Builder& Builder::uri_scheme(std::string scheme, AppSchemeHandler handler) {
  app_schemes_[std::move(scheme)] = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler, OrderGroup group) {
  invoke_ = std::move(handler);
  order_group_ = std::move(group);
  return *this;
}

Builder& Builder::assets(std::shared_ptr<const AssetProvider> assets) {
  assets_ = std::move(assets);
  return *this;
}

// Moves the Builder's parts into the App, so a Builder serves for one successful build. GTK comes
// first because nothing else can be set up without a display, and a failure there leaves the parts
// untouched.
std::expected<std::unique_ptr<App>, std::string> Builder::build(Config config, std::vector<std::string> args) {
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("failed to initialize GTK: no display could be opened"));
  g_set_prgname("pellucor");
  g_set_application_name(config.product_name.c_str());
  if (assets_) config.assets = std::move(assets_);

  std::unique_ptr<App> app(new App(std::move(config), std::move(args)));
  app->setup_ = std::move(setup_);
  app->invoke_ = std::move(invoke_);
  app->order_group_ = std::move(order_group_);
  app->context_ = webkit_web_context_new();
  if (automation_wanted()) enable_automation(*app);
  for (auto& [scheme, handler] : app_schemes_) {
    // The raw pointer stays good when build() returns, since moving the unique_ptr does not move
    // the App.
    schemes_[scheme] = [to = app.get(), handler = std::move(handler)](const SchemeRequest& request) {
      return handler(*to, request);
    };
  }
  app->install_schemes(std::move(schemes_));

  for (auto& facility : facilities_) {
    // Added to the list before its on_build runs, so a facility can look up itself and those
    // registered earlier, but not later ones. Context, schemes and handlers are in place by then.
    app->facilities_.push_back(std::move(facility));
    app->facilities_.back()->on_build(*app);
  }
  return app;
}

}  // namespace shell
