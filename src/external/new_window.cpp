#include "external/new_window.hpp"

#include <cstdio>

#include <fmt/format.h>
#include <glib.h>

#include "runtime/runtime.hpp"
#include "shell/app.hpp"
#include "shell/facilities/facilities.hpp"

namespace external {

namespace {

bool opens_outside(const Link& link) {
  if (link.scheme == "http" || link.scheme == "https") {
    // *.localhost is the app origin's http form or another page of this machine's own naming.
    return !(link.host && link.host->ends_with(".localhost"));
  }
  return link.scheme == "mailto";
}

void say(const std::string& line) { std::fwrite(line.data(), 1, line.size(), stderr); }

}  // namespace

std::optional<Link> parse(std::string_view address) {
  std::string text(address);
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!uri) return std::nullopt;
  char* scheme = g_ascii_strdown(g_uri_get_scheme(uri), -1);
  Link link{text, scheme, std::nullopt};
  g_free(scheme);
  if (const char* host = g_uri_get_host(uri); host && *host) link.host = host;
  g_uri_unref(uri);
  return link;
}

std::string describe(const Link& link) {
  if (!link.host) return link.scheme;
  // An IPv6 address is written in brackets, as in the address itself.
  if (link.host->find(':') != std::string::npos) return fmt::format("{}://[{}]", link.scheme, *link.host);
  return fmt::format("{}://{}", link.scheme, *link.host);
}

namespace {

// `what` names the refused request in the log: "a new window for", "a navigation to".
void hand_over(shell::App& app, std::string_view address, std::string_view what) {
  auto link = parse(address);
  if (!link) {
    say(fmt::format("external: refused {} an address that could not be read\n", what));
    return;
  }
  if (!opens_outside(*link)) {
    say(fmt::format("external: refused {} {}\n", what, describe(*link)));
    return;
  }
  // A slow desktop handler must never hold up the window.
  runtime::Runtime::global().blocking().post([&app, link = *link] {
    if (auto opened = shell::open_with_default(app, link.text); !opened) {
      say(fmt::format("external: could not open {}: {}\n", describe(link), opened.error()));
    }
  });
}

}  // namespace

void new_window(shell::App& app, std::string_view address) { hand_over(app, address, "a new window for"); }

void outside_navigation(shell::App& app, std::string_view address) { hand_over(app, address, "a navigation to"); }

}  // namespace external
