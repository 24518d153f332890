#pragma once
// The host of an address, parsed as browsers parse it: every spelling of a number address
// ("127.1", "0x7f.1", "2130706433", "[0:0::1]") comes out in its one canonical form, and
// domain names come out lower-cased in their ASCII (punycode) form.

#include <expected>
#include <string>
#include <string_view>

namespace api {

struct Host {
  enum class Kind { Domain, Ipv4, Ipv6, Opaque, Empty };
  Kind kind = Kind::Empty;
  std::string text;  // as written back: dotted decimal, IPv6 compressed in brackets, domain lower case
};

// `opaque` for the hosts of schemes other than http, https, ws, wss, ftp and file, which are
// kept as written (percent-encoded) instead of being read as names or numbers. Fails with a
// short description of the fault.
std::expected<Host, std::string> parse_host(std::string_view input, bool opaque);

}  // namespace api
