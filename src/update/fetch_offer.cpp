/*
 * Asks the feed once and sorts the outcome into an offer, no offer or a reason. Failures to build
 * the client, to send, to parse or to find the needed fields all end as NoAnswer, so a caller has
 * just the variant to look at.
 */
#include "update/fetch_offer.hpp"

#include <chrono>
#include <exception>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "http/request_error.hpp"
#include "update/feed.hpp"

namespace update {

FeedSays fetch_offer(const std::string& address, const http::Options& options) {
  auto client = http::Client::build(options);
  if (!client) return NoAnswer{client.error()};
  // Whole seconds for the time-out text; a limit of 2500 ms is named as 2.
  auto seconds = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(options.timeout).count());

  auto answer = client->send(feed_request(address));
  if (!answer) return NoAnswer{http::request_error(answer.error(), seconds)};
  // Tested before the range below, because 204 is a success without a body to parse.
  if (answer->status == 204) return OffersNothing{};
  if (answer->status < 200 || answer->status > 299) return NoAnswer{fmt::format("HTTP {}", answer->status)};

  nlohmann::json body;
  try {
    body = nlohmann::json::parse(answer->body);
  } catch (const std::exception& error) {
    return NoAnswer{fmt::format("its answer is not JSON: {}", error.what())};
  }
  if (body.is_object()) {
    auto version = body.find("version");
    auto signature = body.find("signature");
    // Both must be strings; a version without its signature is no offer.
    if (version != body.end() && version->is_string() && signature != body.end() && signature->is_string()) {
      return Offers{version->get<std::string>(), signature->get<std::string>()};
    }
  }
  return NoAnswer{"its answer names no version and signature"};
}

}  // namespace update
