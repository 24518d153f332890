#pragma once
// Addresses read as browsers read them (the WHATWG URL Standard): the page's addresses and the
// Location of every redirect are parsed here, checked, and written back in the one canonical
// form that the HTTP library is then given.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/host.hpp"

namespace api {

struct Url {
  std::string scheme;  // lower case, without the ':'
  std::string username;
  std::string password;
  std::optional<Host> host;
  std::optional<std::uint16_t> port;  // none for the scheme's default port
  std::vector<std::string> path;      // segments, when the path is not opaque
  std::optional<std::string> opaque_path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // The host as written back (IPv6 in brackets), empty when there is none.
  std::string host_text() const { return host ? host->text : std::string(); }
  // The whole address as written back.
  std::string href() const;
  // The address without its fragment, which never leaves the client.
  std::string request_target() const;
};

// Parses `input`, relative to `base` when one is given (a redirect's Location). Fails with a
// short description of the fault, such as "invalid IPv4 address" or "relative URL without a base".
std::expected<Url, std::string> parse_url(std::string_view input, const Url* base = nullptr);

// http, https, ws, wss, ftp and file.
bool is_special_scheme(std::string_view scheme);

}  // namespace api
