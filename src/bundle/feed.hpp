#pragma once
// The bundle feed: its address for this host and what it offers.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "http/client.hpp"

namespace bundle {

// A bundle the feed offers for download.
struct Offer {
  std::string id;
  std::string fingerprint;
  std::uint64_t built = 0;
  std::string url;        // of the archive
  std::string signature;  // Base64 of the archive's minisign signature
  std::uint64_t size = 0;
  std::optional<std::string> notes;

  bool operator==(const Offer&) const = default;
};

// The first six keys are required, `notes` may be missing or null; unknown keys are ignored and
// a key given twice is an error. Fails with the JSON reader's text.
std::expected<Offer, std::string> parse_offer(std::string_view text);

// "{base}/api/desktop/bundle/linux/{fingerprint}", with "?running={id}" while a downloaded bundle
// runs. The base is cleaned as for every feed and must be https ("the feed {} is not https").
std::expected<std::string, std::string> feed_url(std::string_view base, std::string_view host_fingerprint,
                                                 std::optional<std::string_view> running);

// One GET of the feed with Accept: application/json. Nothing when it offers no bundle (204 or
// null); fails with the reason in short words. `client`'s time limit names the seconds of a
// time-out; `stop`, raised, ends it within about a second ("the program is ending").
std::expected<std::optional<Offer>, std::string> ask_feed(const std::string& url, const http::Options& client,
                                                          const std::atomic<bool>* stop = nullptr);

// ask_feed on the run time's blocking pool while the calling thread waits at most `wait`; then
// "no answer in {} s" with the client's limit.
std::expected<std::optional<Offer>, std::string> ask_at_start(const std::string& url, const http::Options& client,
                                                              std::chrono::milliseconds wait);

}  // namespace bundle
