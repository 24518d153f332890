/*
 * Builds the address of the bundle feed, sends one request to it and turns the reply into an
 * offer, no offer or an error text. The address from feed_url goes to ask_feed, or to ask_at_start
 * when the calling thread may wait only for a limited time. In an Answer an empty optional means
 * the feed replied and has nothing, while an error means the question stayed open; settle_waiting
 * drops a waiting bundle on the first and promotes it on the second.
 */
#include "bundle/feed.hpp"

#include <fmt/format.h>

#include "bundle/bundle_id.hpp"
#include "common/record_json.hpp"
#include "http/request_error.hpp"
#include "http/within.hpp"
#include "update/feed.hpp"

namespace bundle {
namespace {

namespace rj = common::record_json;
using Answer = std::expected<std::optional<Offer>, std::string>;

// Rounds down to full seconds for the error texts: 5999 ms gives 5.
std::uint64_t whole_seconds(std::chrono::milliseconds limit) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(limit).count());
}

}  // namespace

std::expected<Offer, std::string> parse_offer(std::string_view text) {
  auto json = rj::parse(text);
  if (!json) return std::unexpected(json.error());
  if (auto object = rj::expect_object(*json, "struct Offer"); !object) return std::unexpected(object.error());
  Offer offer;
  std::optional<std::string> error;
  rj::take(rj::required<std::string>(*json, "id"), offer.id, error);
  rj::take(rj::required<std::string>(*json, "fingerprint"), offer.fingerprint, error);
  rj::take(rj::required<std::uint64_t>(*json, "built"), offer.built, error);
  rj::take(rj::required<std::string>(*json, "url"), offer.url, error);
  rj::take(rj::required<std::string>(*json, "signature"), offer.signature, error);
  rj::take(rj::required<std::uint64_t>(*json, "size"), offer.size, error);
  rj::take(rj::optional<std::string>(*json, "notes"), offer.notes, error);
  // Looked at once, after all the fields, so an offer with a required key missing never leaves
  // this function.
  if (error) return std::unexpected(*error);
  return offer;
}

std::expected<std::string, std::string> feed_url(std::string_view base, std::string_view host_fingerprint,
                                                 std::optional<std::string_view> running) {
  auto cleaned = update::feed_base(base);
  if (!cleaned) return std::unexpected(cleaned.error());
  // Tested on the cleaned base, the same text that goes into the address below.
  if (!cleaned->starts_with("https://")) return std::unexpected(fmt::format("the feed {} is not https", *cleaned));
  auto url = fmt::format("{}/api/desktop/bundle/linux/{}", *cleaned, host_fingerprint);
  if (running) url += fmt::format("?running={}", *running);
  return url;
}

Answer ask_feed(const std::string& url, const http::Options& options, const std::atomic<bool>* stop) {
  auto client = http::Client::build(options);
  if (!client) return std::unexpected(client.error());
  auto seconds = whole_seconds(options.timeout);
  auto answer = client->send(update::feed_request(url, stop));
  if (!answer && answer.error().failure == http::Failure::Stopped) {
    return std::unexpected(std::string("the program is ending"));
  }
  if (!answer) return std::unexpected(http::request_error(answer.error(), seconds));
  // 204 lies inside the 2xx range accepted below and carries no body, so it must be taken out
  // before the body is parsed.
  if (answer->status == 204) return std::nullopt;
  if (answer->status < 200 || answer->status > 299) return std::unexpected(fmt::format("HTTP {}", answer->status));

  auto json = rj::parse(answer->body);
  // A JSON null is valid and means no offer; it has to be caught before parse_offer, which wants
  // an object.
  if (json && json->is_null()) return std::nullopt;
  auto offer = json ? parse_offer(answer->body) : std::unexpected(json.error());
  if (!offer) return std::unexpected(fmt::format("its answer does not parse: {}", offer.error()));
  // parse_offer accepts any text as an id and 0 as `built`; this is where such values are refused.
  if (!is_bundle_id(offer->id) || !is_bundle_id(offer->fingerprint) || offer->built == 0) {
    return std::unexpected(std::string("its answer is not a bundle"));
  }
  return std::optional<Offer>(*std::move(offer));
}

Answer ask_at_start(const std::string& url, const http::Options& client, std::chrono::milliseconds wait) {
  // The job holds its own copies of both arguments, since it may still be running after this
  // thread has stopped waiting.
  auto answer = http::within<Answer>(wait, [url, client] { return ask_feed(url, client); });
  if (!answer) return std::unexpected(fmt::format("no answer in {} s", whole_seconds(client.timeout)));
  return *std::move(answer);
}

}  // namespace bundle
