/*
 * Decides geolocation permission for a web view. window_built finds the data folder, and connect
 * then creates one shared Asked and attaches the handlers to the view. The request handler grants
 * or denies and notes the first grant in memory and in the marker file; the query handler only
 * reads that note, to answer "granted" or "prompt".
 */
#include "os/linux/location.hpp"

#include <cstdio>
#include <string>

#include <fmt/format.h>
#include <webkit2/webkit2.h>

#include "common/atomic_file.hpp"
#include "shell/app.hpp"
#include "shell/origin.hpp"

namespace os::linux {

namespace {

namespace fs = std::filesystem;

// Shared by both handlers; lives as long as the web view, on the main thread only.
struct Asked {
  fs::path marker;
  // True from the start if the marker existed at connect, otherwise from the first grant on.
  bool asked = false;
};

void say(const std::string& line) { std::fwrite(line.data(), 1, line.size(), stderr); }

bool on_own_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  // The address is null before anything is loaded, and that counts as a foreign page.
  return uri && location::is_own_page(uri);
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
  // FALSE leaves other kinds of permission to WebKit's own handling; TRUE below marks the request
  // as answered.
  if (!WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return FALSE;
  if (!on_own_page(view)) {
    webkit_permission_request_deny(request);
    return TRUE;
  }
  webkit_permission_request_allow(request);
  auto* state = static_cast<Asked*>(data);
  if (!state->asked) {
    // Tried once a run: a marker that cannot be written is not worth a line per request.
    state->asked = true;
    // The marker stays empty because only its existence is read.
    if (auto written = common::write_synced(state->marker, std::string_view()); !written) {
      say(fmt::format("location: could not write {}: {}\n", state->marker.string(), written.error()));
    }
  }
  return TRUE;
}

gboolean on_permission_query(WebKitWebView* view, WebKitPermissionStateQuery* query, gpointer data) {
  if (std::string_view(webkit_permission_state_query_get_name(query)) != "geolocation" || !on_own_page(view)) return FALSE;
  const bool asked = static_cast<Asked*>(data)->asked;
  webkit_permission_state_query_finish(query, asked ? WEBKIT_PERMISSION_STATE_GRANTED : WEBKIT_PERMISSION_STATE_PROMPT);
  return TRUE;
}

}  // namespace

bool location::is_own_page(std::string_view address) {
  if (!address.starts_with(shell::kAppOrigin)) return false;
  std::string_view rest = address.substr(shell::kAppOrigin.size());
  // The next character has to end the origin: a rest of "/index" passes, while ".other" or ":80"
  // would belong to a different host or port and is refused.
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

void location::connect(WebKitWebView* view, const fs::path& marker) {
  std::error_code error;
  // A marker that cannot be checked counts as absent, since the error is ignored.
  auto* state = new Asked{marker, fs::exists(marker, error)};
  // The view owns the state and deletes it; the handlers hold only the bare pointer.
  g_object_set_data_full(G_OBJECT(view), "pellucor-location", state, [](gpointer data) { delete static_cast<Asked*>(data); });
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), state);
  // The signal is looked up at run time, because not every WebKitGTK has it. Requests are already
  // handled by then.
  if (g_signal_lookup("query-permission-state", WEBKIT_TYPE_WEB_VIEW) == 0) {
    say("location: this WebKitGTK cannot be asked what the answer would be\n");
    return;
  }
  g_signal_connect(view, "query-permission-state", G_CALLBACK(on_permission_query), state);
}

void window_built(shell::App& app, shell::Window& window) {
  auto data = app.app_local_data_dir();
  // Without a folder no handler is connected, so nothing here grants a request.
  if (!data) {
    say(fmt::format("location: no data folder to remember in, so the page is refused: {}\n", data.error()));
    return;
  }
  location::connect(window.web_view(), *data / location::kMarker);
}

}  // namespace os::linux
