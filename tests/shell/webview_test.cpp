// The shell in a real WebKitGTK web view: pages of the app origin, the invoke channel with its
// permission check, events from worker threads and the page scripts.

#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <map>
#include <thread>

#include "core/configuration.hpp"
#include "core/dispatcher.hpp"
#include "shell/app.hpp"
#include "shell/facilities/facilities.hpp"
#include "web_page.hpp"

namespace core::own_dialogs {
// The extern is needed: a const at namespace scope has internal linkage by default, and the name
// would then not refer to the script defined elsewhere.
extern const std::string_view script;
}

namespace {

// Serves two fixed pages from memory. Keys are URL paths with the leading slash, so a window
// opened with "index.html" is looked up as "/index.html"; any other path gives nullopt.
class Pages final : public shell::AssetProvider {
 public:
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override {
    static const std::map<std::string, std::string> pages = {
        {"/index.html", "<!doctype html><html><head><title>app</title></head><body>app page</body></html>"},
        {"/second.html", "<!doctype html><html><head></head><body>second</body></html>"},
    };
    auto it = pages.find(std::string(key));
    if (it == pages.end()) return std::nullopt;
    return std::vector<std::uint8_t>(it->second.begin(), it->second.end());
  }
};

using test_support::in_page;

// One app serves the whole suite, and its windows stay open from test to test. Each test therefore
// starts with open(), which loads the page afresh and so drops the script globals an earlier test
// left, and a test that navigates away does not disturb the next.
class WebViewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    shell::Builder builder;
    builder.facility(shell::make_script_facility("own-dialogs", {core::own_dialogs::script}))
        .facility(shell::make_event_facility())
        .facility(shell::make_app_facility())
        .facility(shell::make_dialog_facility())
        .facility(shell::make_window_facility())
        .uri_scheme("outside", [](const shell::SchemeRequest&) {
          // The request is not looked at: every URL of this scheme gets the same page. That gives
          // the tests a page of a foreign origin without any network.
          shell::SchemeResponse page;
          page.mime = "text/html";
          std::string html = "<!doctype html><html><head></head><body>outside</body></html>";
          page.body.assign(html.begin(), html.end());
          return page;
        })
        .invoke_handler(core::take_in)
        .assets(std::make_shared<Pages>());
    auto built = builder.build(core::build_configuration(), {"webview_test"});
    ASSERT_TRUE(built) << built.error();
    // Ownership is given up here, so the app is not destroyed with the builder's result and the
    // static pointer stays good for all the tests.
    app = built->release();
  }

  // Gives the window with this label showing this page, loaded to the end. A label already in use
  // is navigated instead of built again, so its settings, init script and load counter remain
  // those of the first call.
  static shell::Window* open(const std::string& label, const std::string& url) {
    if (auto* existing = app->window(label)) {
      load(existing, url);
      return existing;
    }
    shell::WindowSettings settings;
    settings.label = label;
    settings.url = url;
    // The flag ties the script to pages of the app origin: OtherOriginsCannotInvokeAnything finds
    // __APP_ONLY undefined on the outside page and present again once the app page is back.
    settings.init_scripts.push_back({"window.__APP_ONLY = 'present';", true});
    settings.on_page_load = [](const shell::PageLoad& load) {
      // Loads are counted and not just flagged, so that loading the same URL a second time can be
      // told from the first.
      if (load.event == shell::PageLoadEvent::Finished) loads[load.url]++;
    };
    auto window = app->build_window(std::move(settings));
    EXPECT_TRUE(window) << window.error();
    wait_for_load(url);
    return *window;
  }

  static void load(shell::Window* window, const std::string& url) {
    window->navigate(url);
    wait_for_load(url);
  }

  // Runs the GTK main loop until the count for this URL grows, or about 30 seconds have passed.
  // The count is first read after the navigation was started, which works because the finish is
  // reported from the main loop and that does not turn before the loop below. It returns void
  // because ASSERT macros need that.
  static void wait_for_load(const std::string& url) {
    std::string full = url.find("://") == std::string::npos ? "pellucor://localhost/" + url : url;
    int before = loads[full];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (loads[full] == before && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    ASSERT_GT(loads[full], before) << "no load of " << full;
  }

  static inline shell::App* app = nullptr;
  static inline std::map<std::string, int> loads;
};

TEST_F(WebViewTest, PageOfTheAppOriginInvokesHostCommands) {
  auto* main = open("main", "index.html");
  EXPECT_EQ(main->url(), "pellucor://localhost/index.html");
  // in_page answers with JSON text, which is why a string result is expected with its quotes; an
  // exception in the page comes back as "threw: " and its message.
  EXPECT_EQ(in_page(main, "return document.body.textContent;"), R"("app page")");
  EXPECT_EQ(in_page(main, "return await window.__PELLUCOR_SHELL__.core.invoke('notification_permission');"), R"("granted")");
  // The number comes from the built configuration, so it has to be changed here when the version
  // there changes.
  EXPECT_EQ(in_page(main, "return await window.__PELLUCOR_SHELL__.app.getVersion();"), R"("1.16.2")");
}

// Each call fails for a different reason: an unknown name, a known command the page has no
// permission for, a permitted command that lacks a key, and arguments sent as bytes where an
// object is needed. The missing key is named as the page writes it, timeoutMs.
TEST_F(WebViewTest, RejectionsCarryTheirText) {
  auto* main = open("main", "index.html");
  EXPECT_EQ(in_page(main, "return await window.__PELLUCOR_SHELL__.core.invoke('no_such_command', {});"),
            "threw: Command no_such_command not found");
  EXPECT_EQ(in_page(main, "return await window.__PELLUCOR_SHELL__.core.invoke('plugin:window|set_title', {title: 'x'});"),
            "threw: Command plugin:window|set_title not allowed by ACL");
  EXPECT_EQ(in_page(main, "return await window.__PELLUCOR_SHELL__.core.invoke('tcp_connect', {host: 'localhost', port: 1});"),
            "threw: invalid args `timeoutMs` for command `tcp_connect`: missing required key timeoutMs");
  EXPECT_EQ(in_page(main, "return await window.__PELLUCOR_SHELL__.core.invoke('tcp_listen', new Uint8Array([1, 2]));"),
            "threw: invalid args `port` for command `tcp_listen`: the arguments came as raw bytes, not as a JSON object");
}

// Arguments of the wrong shape end in a rejection: the page's mistake never ends the host.
TEST_F(WebViewTest, FacilityArgumentsOfTheWrongTypeAreRefused) {
  auto* main = open("main", "index.html");
  struct Case {
    std::string command;
    std::string args;
  };
  // These commands are permitted to the window, so the refusal comes from reading the arguments: a
  // number for a string, an array for the object, a string for a boolean, and a wrong type nested
  // inside a filter whose extensions are good.
  const Case cases[] = {
      {"plugin:window|title", "{label: 5}"},
      {"plugin:window|is_visible", "[1]"},
      {"plugin:dialog|open", "{options: {directory: 'yes'}}"},
      {"plugin:dialog|open", "{options: {filters: [{name: 5, extensions: ['png']}]}}"},
  };
  for (const auto& c : cases) {
    const std::string answer = in_page(main, "return await window.__PELLUCOR_SHELL__.core.invoke('" + c.command + "', " + c.args + ");");
    // Only the start is compared, which leaves the wording of the type error free to change.
    EXPECT_TRUE(answer.starts_with("threw: invalid args for command " + c.command + ": ")) << c.command << " " << c.args << ": " << answer;
  }
  // A well-formed call after the refusals shows that the host and its channel still work.
  EXPECT_EQ(in_page(main, "return await window.__PELLUCOR_SHELL__.core.invoke('plugin:window|is_visible', {label: 'main'});"), "true");
}

// Payload keys arrive in the order they were written, through emit and emit_to alike.
TEST_F(WebViewTest, EventsFromAWorkerThreadReachListeners) {
  auto* main = open("main", "index.html");
  // Both listeners must be in place before the worker emits, hence the awaits and the check for
  // true. The promise is kept on window because a later script waits for it; it resolves once two
  // different event names have arrived, in either order.
  ASSERT_EQ(in_page(main, R"(
      window.__got = {};
      let both;
      window.__both = new Promise((resolve) => { both = resolve; });
      const keep = (e) => { window.__got[e.event] = e.payload; if (Object.keys(window.__got).length === 2) both(); };
      await window.__PELLUCOR_SHELL__.event.listen('tcp-data', keep);
      await window.__PELLUCOR_SHELL__.event.listen('tcp-accepted', keep);
      return true;)"),
            "true");
  std::thread worker([] {
    app->emit("tcp-data", {{"id", 7}, {"data", "AAEC"}});
    app->emit_to("main", "tcp-accepted", {{"listener", 1}, {"id", 7}, {"peer", "127.0.0.1:4000"}});
  });
  // The join blocks the thread that runs the main loop, so emit and emit_to have to return without
  // waiting for that loop; otherwise the test would hang here.
  worker.join();
  app->emit("tcp-closed", {{"id", 7}});  // nobody listens: goes nowhere
  // Delivery needs the main loop to turn, so the page waits for both events instead of reading
  // __got at once.
  EXPECT_EQ(in_page(main, R"(
      await window.__both;
      return [window.__got['tcp-data'], window.__got['tcp-accepted']];)"),
            R"([{"id":7,"data":"AAEC"},{"listener":1,"id":7,"peer":"127.0.0.1:4000"}])");
}

TEST_F(WebViewTest, AlertAndConfirmCannotBeReplaced) {
  auto* main = open("main", "index.html");
  // In strict mode, assigning to a property that is merely read-only throws. The expected answer
  // thus asks for two things: the assignment passes quietly, and the functions are still there
  // afterwards.
  EXPECT_EQ(in_page(main, R"(
      return (function () { 'use strict'; window.alert = 1; window.confirm = null; return [typeof window.alert, typeof window.confirm]; })();)"),
            R"(["function","function"])");
  // window.prompt is not guarded, and a page may still replace it.
  EXPECT_EQ(in_page(main, "window.prompt = 5; return window.prompt;"), "5");
}

TEST_F(WebViewTest, OtherOriginsCannotInvokeAnything) {
  auto* main = open("main", "index.html");
  // The same window with the same label goes to another origin, so the refusals below can only
  // come from the origin: this window was granted notification_permission on the app page.
  load(main, "outside://localhost/page.html");
  EXPECT_EQ(in_page(main, "return typeof window.__APP_ONLY;"), R"("undefined")");
  EXPECT_EQ(in_page(main, "return await window.__PELLUCOR_SHELL__.core.invoke('notification_permission');"),
            "threw: Command notification_permission not allowed by ACL");
  EXPECT_EQ(in_page(main, "return await window.__PELLUCOR_SHELL__.core.invoke('plugin:event|listen', {event: 'x', handler: 1});"),
            "threw: Command plugin:event|listen not allowed by ACL");
  // Even a request made by hand carries the origin the engine tells.
  EXPECT_EQ(in_page(main, R"(
      const r = await fetch('pellucor-ipc://localhost/kv_all', {method: 'POST', body: '{}', headers: {Origin: 'pellucor://localhost'}});
      return [r.status, await r.json()];)"),
            R"([400,"Command kv_all not allowed by ACL"])");
  // Going back shows that the loss was bound to the page and not to the window.
  load(main, "index.html");
  EXPECT_EQ(in_page(main, "return window.__APP_ONLY;"), R"("present")");
}

// The page is of the app origin, so here it is the window's label that decides: "main" may use the
// app facility, "other" may not.
TEST_F(WebViewTest, AnotherWindowGetsNoFacilityCommands) {
  auto* other = open("other", "second.html");
  EXPECT_EQ(in_page(other, "return await window.__PELLUCOR_SHELL__.app.getName();"), "threw: Command plugin:app|name not allowed by ACL");
}

}  // namespace
