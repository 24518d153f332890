#pragma once
// The page's request as api_fetch takes it, read strictly and made ready to send: the address
// parsed and allowed, the method a token, the headers the host sets itself left out, the body
// decoded.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/url.hpp"
#include "http/client.hpp"

namespace api {

struct ApiRequest {
  std::string method;
  std::string url;
  http::Headers headers;
  std::optional<std::string> body;  // Base64 as the page sent it; none for no body
};

// Reads the record `request`: `method`, `url` and `headers` required, `body` text or null,
// other keys ignored. Fails with the reader's fault ("missing field `url`").
std::expected<ApiRequest, std::string> read_request(const nlohmann::json& request);

struct Prepared {
  Url url;
  std::string method;  // upper case
  http::Headers headers;
  std::optional<std::string> body;  // bytes
};

// The checks in their order, each failing with the text the page gets.
std::expected<Prepared, std::string> prepare(const ApiRequest& request, std::string_view service_domain);

}  // namespace api
