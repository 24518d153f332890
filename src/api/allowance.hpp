#pragma once
// Which addresses the page's requests may reach: the service's own domain and its subdomains
// over https, and over http or https the local machine and private IPv4 networks. Everything
// else is refused before any connection is made.

#include <string_view>

#include "api/url.hpp"

namespace api {

// `host` as the URL parser writes it back (IPv6 in brackets), `service_domain` in lower case.
bool allowed(std::string_view scheme, std::string_view host, std::string_view service_domain);
bool allowed(const Url& url, std::string_view service_domain);

}  // namespace api
