#pragma once
// The app origin: the shell's own scheme with the host "localhost". Pages of it are the
// host's own page; everything else is an outside page.

#include <string_view>

namespace shell {

inline constexpr std::string_view kAppScheme = "pellucor";
inline constexpr std::string_view kAppOrigin = "pellucor://localhost";
// The invoke channel's scheme; pages post commands to kIpcScheme://localhost/{name}.
inline constexpr std::string_view kIpcScheme = "pellucor-ipc";
// Files of the data folder's "basemaps" folder, read by the page as asset://localhost/{path}.
inline constexpr std::string_view kAssetScheme = "asset";

// True for an origin text ("scheme://host[:port]") of the app origin as served here.
bool is_app_origin(std::string_view origin);
// True for a URL whose origin is the app origin in either of its forms: the served
// "pellucor://localhost/..." or the recognised http(s)://pellucor.localhost/...
bool is_app_url_either_form(std::string_view url);
// True for a URL of the served app origin only.
bool is_app_url(std::string_view url);
// "scheme://host[:port]" of a URL, lower-cased scheme and host; empty when it has none.
std::string_view origin_of(std::string_view url, std::string& storage);

}  // namespace shell
