#pragma once
// Feed bases as the page gives them, the installer feed's address template, and the request
// that asks a feed.

#include <atomic>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "http/client.hpp"
#include "http/url.hpp"

namespace update {

// White space around the base and every trailing "/" removed. Fails when the base holds a NUL,
// or unless the result begins with "https://" or "http://" and carries no query or fragment;
// the texts quote the base as given.
std::expected<std::string, std::string> feed_base(std::string_view base);

// The cleaned base + "/api/desktop/update/{{target}}/{{arch}}/{{current_version}}?bundle={{bundle_type}}",
// checked as an address. The caller fills in the four placeholders.
std::expected<http::Url, std::string> feed_url(std::string_view base);

// The largest answer taken from a feed (1 MiB). An offer is a few hundred bytes with its notes;
// a longer answer is refused while it arrives, so that no feed can fill the memory.
inline constexpr std::uint64_t kLargestFeedAnswer = 1'048'576;

// A GET of a feed address with Accept: application/json. An answer over kLargestFeedAnswer
// fails as too large; one with a status outside 200-299 comes back without its body. `stop`,
// raised, ends it within about a second.
http::Request feed_request(std::string url, const std::atomic<bool>* stop = nullptr);

// `text` as a quoted literal: in double quotes, with backslash escapes for quotes, backslashes
// and control characters.
std::string quoted(std::string_view text);

}  // namespace update
