#include "api/allowance.hpp"

// The check reads the host exactly as the URL parser wrote it back, where every spelling of an
// address has one form ("127.1" is 127.0.0.1, "[0::1]" is [::1]); so plain comparisons on the
// text are enough, and an address written in IPv6 (even one that holds an IPv4 address, such
// as [::ffff:127.0.0.1]) passes only as the loopback ::1.

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

namespace api {
namespace {

// A dotted-decimal IPv4 address in the parser's form.
std::optional<std::array<unsigned, 4>> dotted(std::string_view host) {
  std::array<unsigned, 4> bytes{};
  for (std::size_t i = 0; i < 4; ++i) {
    auto dot = host.find('.');
    std::string_view part = i < 3 ? host.substr(0, dot) : host;
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return std::nullopt;
    if (i < 3 && dot == std::string_view::npos) return std::nullopt;
    auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), bytes[i]);
    if (error != std::errc() || end != part.data() + part.size() || bytes[i] > 255) return std::nullopt;
    if (i < 3) host.remove_prefix(dot + 1);
  }
  return bytes;
}

bool private_or_loopback(const std::array<unsigned, 4>& b) {
  return b[0] == 127 || b[0] == 10 || (b[0] == 172 && b[1] >= 16 && b[1] <= 31) || (b[0] == 192 && b[1] == 168);
}

bool within_service(std::string_view host, std::string_view service_domain) {
  if (service_domain.empty()) return false;
  if (host == service_domain) return true;
  return host.size() > service_domain.size() + 1 && host.ends_with(service_domain) &&
         host[host.size() - service_domain.size() - 1] == '.';
}

}  // namespace

bool allowed(std::string_view scheme, std::string_view host_text, std::string_view service_domain) {
  std::string host(host_text);
  if (host.starts_with('[')) host.erase(0, 1);
  if (host.ends_with(']')) host.pop_back();
  for (char& c : host) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  if (scheme == "https" && within_service(host, service_domain)) return true;
  if (scheme != "http" && scheme != "https") return false;
  if (host == "localhost" || host == "::1") return true;
  auto address = dotted(host);
  return address && private_or_loopback(*address);
}

bool allowed(const Url& url, std::string_view service_domain) {
  return allowed(url.scheme, url.host_text(), service_domain);
}

}  // namespace api
