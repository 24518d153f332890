#pragma once
// Geolocation for the main window's page: granted to the host's own page without a dialog,
// refused to every other page. The first grant leaves the marker `location.asked` in the data
// folder, so from then on the page learns beforehand that it will be granted.

#include <filesystem>
#include <string_view>

typedef struct _WebKitWebView WebKitWebView;

namespace shell {
class App;
class Window;
}  // namespace shell

namespace os::linux {

// Installs the location handlers on the new main window's web view. Main thread, once.
void window_built(shell::App& app, shell::Window& window);

namespace location {

inline constexpr std::string_view kMarker = "location.asked";

// True for an address at the app origin in the shell's own scheme: "pellucor://localhost"
// alone or followed by "/", "?" or "#".
bool is_own_page(std::string_view address);

// Connects the permission-request handler and, where this WebKitGTK has it, the permission
// query handler. Main thread.
void connect(WebKitWebView* view, const std::filesystem::path& marker);

}  // namespace location

}  // namespace os::linux
