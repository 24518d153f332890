/*
 * Splits URLs into scheme, host and port, and compares them with the app origin. The URL checks go
 * through split, so case and user info do not affect them, while is_app_origin compares its text
 * exactly.
 */
#include "shell/origin.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace shell {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

struct Parts {
  std::string scheme;
  std::string host;
  std::string port;
};

bool split(std::string_view url, Parts& parts) {
  auto colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return false;
  parts.scheme = lower(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 3);
  auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  auto port_at = authority.rfind(':');
  // A bracketed IPv6 address contains colons itself, so it stays whole, any port included, in
  // `host`.
  if (port_at != std::string_view::npos && authority.find(']') == std::string_view::npos) {
    parts.port = std::string(authority.substr(port_at + 1));
    authority = authority.substr(0, port_at);
  }
  parts.host = lower(authority);
  return !parts.host.empty();
}

}  // namespace

std::string_view origin_of(std::string_view url, std::string& storage) {
  Parts p;
  if (!split(url, p)) return {};
  storage = p.scheme + "://" + p.host + (p.port.empty() ? "" : ":" + p.port);
  return storage;
}

bool is_app_origin(std::string_view origin) { return origin == kAppOrigin; }

bool is_app_url(std::string_view url) {
  Parts p;
  return split(url, p) && p.scheme == kAppScheme && p.host == "localhost" && p.port.empty();
}

bool is_app_url_either_form(std::string_view url) {
  if (is_app_url(url)) return true;
  Parts p;
  return split(url, p) && (p.scheme == "http" || p.scheme == "https") && p.host == std::string(kAppScheme) + ".localhost";
}

}  // namespace shell
