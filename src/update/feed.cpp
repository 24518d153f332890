/*
 * Turns a feed base typed by a person into a request. feed_url sends the base through feed_base,
 * appends the path template and has the result parsed, and feed_request wraps an address whose
 * placeholders are already filled in. Errors come back as text that shows the original input
 * through quoted.
 */
#include "update/feed.hpp"

#include <fmt/format.h>

#include "common/utf8.hpp"

namespace update {

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", byte);
        } else {
          out.push_back(c);
        }
    }
  }
  out += "\"";
  return out;
}

std::expected<std::string, std::string> feed_base(std::string_view base) {
  // The address is handed on as a C string, which would end at the NUL.
  if (base.find('\0') != std::string_view::npos) {
    return std::unexpected(fmt::format("update feed base URL must not contain a NUL character: {}", quoted(base)));
  }
  std::string_view cleaned = common::trim_white_space(base);
  while (cleaned.ends_with('/')) cleaned.remove_suffix(1);
  if (!cleaned.starts_with("https://") && !cleaned.starts_with("http://")) {
    return std::unexpected(fmt::format("update feed base URL must start with https:// or http://: {}", quoted(base)));
  }
  // After a "?" or "#" the path appended by feed_url would no longer be part of the path.
  if (cleaned.find_first_of("?#") != std::string_view::npos) {
    return std::unexpected(fmt::format("update feed base URL must not carry a query or fragment: {}", quoted(base)));
  }
  return std::string(cleaned);
}

std::expected<http::Url, std::string> feed_url(std::string_view base) {
  auto cleaned = feed_base(base);
  if (!cleaned) return std::unexpected(cleaned.error());
  // fmt halves doubled braces, so four in the source leave the two that mark a placeholder.
  auto url = http::parse_url(
      fmt::format("{}/api/desktop/update/{{{{target}}}}/{{{{arch}}}}/{{{{current_version}}}}?bundle={{{{bundle_type}}}}",
                  *cleaned));
  if (!url) return std::unexpected(fmt::format("invalid update feed base URL {}: {}", quoted(base), url.error()));
  return url;
}

http::Request feed_request(std::string url, const std::atomic<bool>* stop) {
  http::Request request{"GET", std::move(url), {{"Accept", "application/json"}}, std::nullopt, {}};
  request.limit = kLargestFeedAnswer;
  request.success_body_only = true;
  request.stop = stop;
  return request;
}

}  // namespace update
