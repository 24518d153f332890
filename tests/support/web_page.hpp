#pragma once
// Scripts in a real web view from a test on the main thread: the main loop turns until the
// answer is there.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "shell/window.hpp"

namespace test_support {

// Turns the main loop until `done` holds or `limit` has passed; answers whether it holds.
inline bool turn_main_loop_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return done();
}

inline std::string run_until_done(const std::function<void(std::function<void(std::string)>)>& start) {
  std::optional<std::string> result;
  start([&](std::string value) { result = std::move(value); });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!result && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  return result.value_or("<timed out>");
}

// Runs an async function body in the page and gives its result as JSON text, or
// "threw: {message}" when it throws.
inline std::string in_page(shell::Window* window, const std::string& body) {
  return run_until_done([&](std::function<void(std::string)> done) {
    auto* callback = new std::function<void(std::string)>(std::move(done));
    std::string wrapped = "try { return JSON.stringify(await (async () => {" + body + "})()); } catch (e) { return 'threw: ' + String(e); }";
    webkit_web_view_call_async_javascript_function(
        window->web_view(), wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          auto* callback = static_cast<std::function<void(std::string)>*>(data);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
          std::string text;
          if (!value) {
            text = std::string("script failed: ") + (error ? error->message : "?");
            g_clear_error(&error);
          } else {
            char* s = jsc_value_to_string(value);
            text = s ? s : "";
            g_free(s);
            g_object_unref(value);
          }
          (*callback)(text);
          delete callback;
        },
        callback);
  });
}

}  // namespace test_support
