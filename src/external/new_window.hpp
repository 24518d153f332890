#pragma once
// The host shows one window: every request for a new one is refused, and web and mail links
// go to the desktop's default handler instead, so they open in the user's browser or mail
// program.

#include <optional>
#include <string>
#include <string_view>

namespace shell {
class App;
}

namespace external {

struct Link {
  std::string text;    // the whole address
  std::string scheme;  // lower case
  std::optional<std::string> host;
};

std::optional<Link> parse(std::string_view address);

// "scheme://host", or the scheme alone for a link without a host: logs never show a link's
// path, query or user data.
std::string describe(const Link& link);

// The main window's new-window handler (main thread): http and https links to hosts other than
// *.localhost and mail links are opened outside on the blocking pool; every other request is
// refused with a line on standard error. The new window is never made.
void new_window(shell::App& app, std::string_view address);

// The main window's handler of a refused navigation away from the app origin: the same links
// as for a new window go outside, the rest are refused with a line on standard error.
void outside_navigation(shell::App& app, std::string_view address);

}  // namespace external
