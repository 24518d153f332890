#pragma once
// The shell's facilities. Each answers the commands "plugin:{name}|{command}" that pass the
// permission check; commands the host's page never uses answer a clear rejection.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/facility.hpp"

namespace shell {

using SecondStart = std::function<void(App&, std::vector<std::string> args, std::string working_folder)>;

// A second start of the program hands its arguments and working folder to the running
// instance over the session bus and ends with status 0, while the application is built. A start
// that comes while the running instance ends waits until that process has gone, then starts
// in its place.
std::unique_ptr<Facility> make_single_instance(std::string bus_name, SecondStart on_second_start);
std::unique_ptr<Facility> make_event_facility();
std::unique_ptr<Facility> make_app_facility();
std::unique_ptr<Facility> make_window_facility();
std::unique_ptr<Facility> make_webview_facility();
std::unique_ptr<Facility> make_dialog_facility();
// Hands an address to a program of the desktop; fails with the reason.
using UriLauncher = std::function<std::expected<void, std::string>(const std::string& uri)>;
// The desktop's default handler for the address's scheme, naming no particular program.
std::expected<void, std::string> launch_default_handler(const std::string& uri);
// Opens addresses through `launch`: the page's open_url within its scope, and the host's own
// hand-offs through open_with_default.
std::unique_ptr<Facility> make_opener_facility(UriLauncher launch = launch_default_handler);
// Opens `uri` with the registered opener facility, from any thread; the facility's absence is an
// internal fault.
std::expected<void, std::string> open_with_default(const App& app, const std::string& uri);
std::unique_ptr<Facility> make_notification_facility();
// A facility that adds scripts and has no commands ("own-dialogs", and those whose commands
// only the host itself uses).
std::unique_ptr<Facility> make_script_facility(std::string name, std::vector<std::string_view> scripts);
// A facility whose commands this host does not offer to pages: each answers
// "{command} is not available in this host".
std::unique_ptr<Facility> make_unavailable_facility(std::string name);

// The rejection of a granted command this host does not carry out.
std::string not_available(std::string_view facility, std::string_view command);
// The rejection of a facility command's arguments: a member missing or of another type than the
// command takes ("invalid args for command plugin:{facility}|{command}: {why}").
std::string invalid_args(std::string_view facility, std::string_view command, std::string_view why);

}  // namespace shell
