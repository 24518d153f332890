#pragma once
// Addresses checked by libcurl's own URL parser, the one the client will use for them.

#include <expected>
#include <string>
#include <string_view>

namespace http {

struct Url {
  std::string text;    // the address as the parser writes it back
  std::string scheme;  // lower case
  std::string host;    // IPv6 hosts in brackets
};

// Fails with the parser's description, or "the address contains a NUL character". Schemes curl
// does not speak are accepted: whether a scheme may be used is the caller's and the client's
// decision.
std::expected<Url, std::string> parse_url(std::string_view text);

}  // namespace http
