/*
 * Looks up request headers, builds plain-text answers and undoes percent-encoding in a single
 * pass, with no state kept between calls.
 */
#include "shell/scheme.hpp"

#include <strings.h>

#include <charconv>

namespace shell {

std::string SchemeRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // The sizes are compared first because strncasecmp looks at name.size() characters only:
    // "Range" would otherwise match "Range-Unit".
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
  }
  return {};
}

SchemeResponse SchemeResponse::text(int status, std::string message) {
  SchemeResponse response;
  response.status = status;
  response.mime = "text/plain; charset=utf-8";
  response.body.assign(message.begin(), message.end());
  return response;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      unsigned value = 0;
      auto [end, error] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
      // Both digits must be consumed: for "%4G" from_chars succeeds but stops at "G", so the "%"
      // is copied unchanged.
      if (error == std::errc() && end == text.data() + i + 3) {
        out += static_cast<char>(value);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace shell
