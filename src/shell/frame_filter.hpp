#pragma once
// The content filter that keeps documents of other origins off the command channel. WebKit
// copies the whole body of a request to a URI scheme before any handler of the host runs, so a
// frame of another site could make the host hold hundreds of megabytes only to be refused: the
// filter stops such a request inside the web process, before it is sent.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

typedef struct _WebKitUserContentFilter WebKitUserContentFilter;

namespace shell {

// The folder of the data folder where WebKit keeps the compiled filter.
inline constexpr std::string_view kFilterFolder = "content-filters";

// WebKit's content blocker rules: a request to the command channel from any document whose
// address is not of the app origin is blocked.
std::string command_channel_rules();

// Compiles command_channel_rules() into `folder` (made when missing; a link or anything but a
// folder at its name is refused) on WebKit's worker thread, and hands the filter (transfer
// full) or the failure to `done` on the main thread. Main thread only.
void compile_frame_filter(const std::filesystem::path& folder,
                          std::function<void(std::expected<WebKitUserContentFilter*, std::string>)> done);

}  // namespace shell
