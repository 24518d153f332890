#pragma once
// Feed bases as the page gives them, and the installer feed's address template.

#include <expected>
#include <string>
#include <string_view>

#include "http/url.hpp"

namespace update {

// White space around the base and every trailing "/" removed. Fails when the base holds a NUL,
// or unless the result begins with "https://" or "http://" and carries no query or fragment;
// the texts quote the base as given.
std::expected<std::string, std::string> feed_base(std::string_view base);

// The cleaned base + "/api/desktop/update/{{target}}/{{arch}}/{{current_version}}?bundle={{bundle_type}}",
// checked as an address. The caller fills in the four placeholders.
std::expected<http::Url, std::string> feed_url(std::string_view base);

// `text` as a quoted literal: in double quotes, with backslash escapes for quotes, backslashes
// and control characters.
std::string quoted(std::string_view text);

}  // namespace update
