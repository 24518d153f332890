/*
 * Takes the page's JSON record to a request ready to send, in two stages. read_request only checks
 * that the fields are there with the right types; prepare then judges their content, address
 * first, and stops at the first fault, whose text it returns. Nothing is sent or stored here, and
 * the record itself is left as it was.
 */
#include "api/request.hpp"

#include <array>

#include <fmt/format.h>

#include "api/allowance.hpp"
#include "common/base64.hpp"
#include "common/record_json.hpp"
#include "http/header_rules.hpp"

namespace api {
namespace {

namespace record = common::record_json;

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

// An array of pairs instead of an object lets a name occur more than once and keeps the order. One
// malformed pair fails the whole list.
std::expected<http::Headers, std::string> read_headers(const nlohmann::json& request) {
  auto it = request.find("headers");
  if (it == request.end()) return std::unexpected(std::string("missing field `headers`"));
  if (!it->is_array()) {
    return std::unexpected(fmt::format("invalid type: {}, expected a sequence for field `headers`", record::describe(*it)));
  }
  http::Headers headers;
  for (const auto& pair : *it) {
    if (!pair.is_array()) {
      return std::unexpected(fmt::format("invalid type: {}, expected a tuple of size 2 for field `headers`",
                                         record::describe(pair)));
    }
    if (pair.size() != 2) {
      return std::unexpected(fmt::format("invalid length {}, expected a tuple of size 2 for field `headers`", pair.size()));
    }
    auto name = record::as<std::string>(pair[0], "headers");
    if (!name) return std::unexpected(name.error());
    auto value = record::as<std::string>(pair[1], "headers");
    if (!value) return std::unexpected(value.error());
    headers.emplace_back(std::move(*name), std::move(*value));
  }
  return headers;
}

// Headers the host's HTTP client sets itself, or that would let the page pose as someone else.
bool dropped(std::string_view name) {
  static constexpr std::array<std::string_view, 6> kNames = {"host", "origin", "cookie", "referer", "connection",
                                                             "content-length"};
  // Header names are case-insensitive in HTTP, so "Cookie" and "COOKIE" must both match the
  // lower-case list.
  const std::string lower = ascii_lower(name);
  for (auto dropped_name : kNames) {
    if (lower == dropped_name) return true;
  }
  return false;
}

}  // namespace

std::expected<ApiRequest, std::string> read_request(const nlohmann::json& request) {
  ApiRequest out;
  std::optional<std::string> error;
  record::take(record::required<std::string>(request, "method"), out.method, error);
  record::take(record::required<std::string>(request, "url"), out.url, error);
  record::take(read_headers(request), out.headers, error);
  record::take(record::optional<std::string>(request, "body"), out.body, error);
  // All four fields share one error, tested once after the last; out is not handed back when it is
  // set.
  if (error) return std::unexpected(*error);
  return out;
}

std::expected<Prepared, std::string> prepare(const ApiRequest& request, std::string_view service_domain) {
  auto url = parse_url(request.url);
  if (!url) return std::unexpected(fmt::format("not a valid address: {}: {}", request.url, url.error()));
  // The check looks at the parsed address, the same Url that moves into Prepared, so the address
  // checked is the address handed on.
  if (!allowed(*url, service_domain)) {
    return std::unexpected(fmt::format("the desktop app only reaches its own server, not {}", url->host_text()));
  }

  std::string method = request.method;
  for (char& c : method) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  if (!http::is_token(method)) return std::unexpected(fmt::format("not an HTTP method: {}", request.method));

  // url and method are moved out here; code below must read them from prepared.
  Prepared prepared{std::move(*url), std::move(method), {}, std::nullopt};
  for (const auto& [name, value] : request.headers) {
    if (!dropped(name)) prepared.headers.emplace_back(name, value);
  }
  // Without a body prepared.body stays nullopt; a present one, even empty text, goes through the
  // decoder.
  if (request.body) {
    auto bytes = common::base64_decode(*request.body);
    if (!bytes) {
      std::string_view cause = bytes.error();
      // 16 is the length of the prefix, which would only say again what the message below says.
      if (cause.starts_with("invalid base64: ")) cause.remove_prefix(16);
      return std::unexpected(fmt::format("request body was not base64: {}", cause));
    }
    prepared.body = std::string(bytes->begin(), bytes->end());
  }
  return prepared;
}

}  // namespace api
