/*
 * Checks how the host asks an update feed for a bundle: building the request URL, parsing an offer
 * strictly, and turning the HTTP answer into an offer, nothing, or an error text. The URL and
 * parsing tests work on plain strings. The others start a local FeedServer, register a Route for a
 * path, and give the client that server's CA file. Apart from bodies that are not JSON, error
 * texts are compared whole, so rewording one in the bundle code means changing it here too.
 */
#include "bundle/feed.hpp"

#include <gtest/gtest.h>

#include "feed_server.hpp"

using test_support::FeedServer;
using test_support::Route;

namespace {

// Both are 64 characters long, and the different letters show at once if a URL or an offer mixes
// them up.
const std::string kHost(64, 'f');
const std::string kId(64, 'a');

// `extra` lands just before the closing brace, so it must begin with a comma. It may repeat a key:
// `,"size":11` after the fixed `"size":10` gives the duplicate that ParsesStrictly needs.
std::string offer_json(const std::string& id = kId, const std::string& extra = "") {
  return R"({"id":")" + id + R"(","fingerprint":")" + kHost +
         R"(","built":5,"url":"https://cdn.example.org/a.zip","signature":"c2ln","size":10)" + extra + "}";
}

TEST(BundleFeedUrl, ForThisHostAndTheRunningBundle) {
  struct Case {
    std::string base;
    std::optional<std::string> running;
    std::string expected;
  };
  // Outer spaces and trailing slashes go before the path is added, so a base ending in `//` still
  // gives a single slash before `api`. The query error quotes the base as given, spaces included,
  // while the https refusal shows the trimmed form. The NUL case passes its length, 24 characters
  // of URL plus 3, because a plain C string would end at the NUL.
  const Case cases[] = {
      {" https://feed.example.org// ", std::nullopt, "https://feed.example.org/api/desktop/bundle/linux/" + kHost},
      {"https://feed.example.org/root", kId,
       "https://feed.example.org/root/api/desktop/bundle/linux/" + kHost + "?running=" + kId},
      {"http://feed.example.org/", std::nullopt, "the feed http://feed.example.org is not https"},
      {" https://feed.example.org/?x ", std::nullopt,
       "update feed base URL must not carry a query or fragment: \" https://feed.example.org/?x \""},
      {"", std::nullopt, "update feed base URL must start with https:// or http://: \"\""},
      {std::string("https://feed.example.org\0/x", 27), std::nullopt,
       "update feed base URL must not contain a NUL character: \"https://feed.example.org\\0/x\""},
  };
  for (const auto& c : cases) {
    auto url = bundle::feed_url(c.base, kHost, c.running);
    EXPECT_EQ(url ? *url : url.error(), c.expected) << c.base;
  }
}

TEST(BundleOffer, ParsesStrictly) {
  // Unknown keys such as `extra` are skipped, but a missing or repeated known key fails the parse.
  // Values are not judged at this stage: the id `x` below gets through, and the complaint is about
  // the next field.
  auto offer = bundle::parse_offer(offer_json(kId, R"(,"notes":"new maps","extra":[1])"));
  ASSERT_TRUE(offer) << offer.error();
  EXPECT_EQ(*offer, (bundle::Offer{kId, kHost, 5, "https://cdn.example.org/a.zip", "c2ln", 10, "new maps"}));
  EXPECT_EQ(bundle::parse_offer(offer_json(kId, R"(,"notes":null)"))->notes, std::nullopt);
  EXPECT_EQ(bundle::parse_offer(R"({"id":"x"})").error(), "missing field `fingerprint`");
  EXPECT_EQ(bundle::parse_offer(offer_json(kId, R"(,"size":11)")).error(), "duplicate field `size`");
}

TEST(BundleFeed, AsksAndReadsTheAnswer) {
  FeedServer feed;
  http::Options client{std::chrono::seconds(1), {}, http::user_agent("1.16.2"), feed.ca_file(), true};
  struct Case {
    const char* name;
    Route route;
    std::string expected;  // "offer {id}", "nothing", or the error
  };
  // The short id, the upper-case id and `built` 0 all parse, and are refused by a later check on
  // the values. The slow route holds its answer for 3 s against the client's limit of 1 s.
  const Case cases[] = {
      {"an offer", {200, offer_json()}, "offer " + kId},
      {"204", {204, ""}, "nothing"},
      {"null", {200, " null "}, "nothing"},
      {"server error", {500, "down"}, "HTTP 500"},
      {"not JSON", {200, "<html>"}, ""},
      {"missing key", {200, R"({"id":"x"})"}, "its answer does not parse: missing field `fingerprint`"},
      {"short id", {200, offer_json("abc")}, "its answer is not a bundle"},
      {"upper-case id", {200, offer_json(std::string(64, 'A'))}, "its answer is not a bundle"},
      {"built 0", {200, R"({"id":")" + kId + R"(","fingerprint":")" + kHost +
                            R"(","built":0,"url":"u","signature":"s","size":1})"},
       "its answer is not a bundle"},
      {"too slow", {200, offer_json(), {}, 3}, "no answer in 1 s"},
  };
  for (const auto& c : cases) {
    feed.route("/api/desktop/bundle/linux/" + kHost, c.route);
    auto answer = bundle::ask_feed(feed.url("/api/desktop/bundle/linux/" + kHost), client);
    // Two layers are unpacked: the outer one carries the error, and the inner optional is empty
    // when the feed has nothing to offer.
    std::string got = !answer ? answer.error() : *answer ? "offer " + (*answer)->id : "nothing";
    // Only the prefix is compared here, because the rest is the JSON parser's own wording.
    if (c.expected.empty()) {
      EXPECT_TRUE(got.starts_with("its answer does not parse: ")) << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, c.expected) << c.name;
    }
  }
  auto asked = feed.requests();
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked[0].headers["accept"], "application/json");
  EXPECT_EQ(asked[0].headers["user-agent"], "PellucorDesktop/1.16.2");

  auto closed = bundle::ask_feed("https://127.0.0.1:" + std::to_string(test_support::closed_port()) + "/feed", client);
  EXPECT_EQ(closed.error(), "could not connect");
}

TEST(BundleFeed, ReadsNoMoreOfAnAnswerThanItTakes) {
  FeedServer feed;
  // With 60 s to spare, it is the status or the size limit that ends a request, not the clock.
  http::Options client{std::chrono::seconds(60), {}, "", feed.ca_file(), true};
  // Far more than the socket buffers hold: the server cannot send it all when the host stops.
  constexpr std::uint64_t kHuge = 48 << 20;
  struct Case {
    std::string path;
    Route route;
    std::string expected;
  };
  const Case cases[] = {
      {"/error", {500, "down", {}, 0, false, kHuge}, "HTTP 500"},
      {"/announced", {200, offer_json(), {}, 0, false, kHuge}, "its answer is larger than 1048576 bytes"},
      {"/unannounced", {200, offer_json(), {}, 0, true, kHuge}, "its answer is larger than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    feed.route(c.path, c.route);
    auto answer = bundle::ask_feed(feed.url(c.path), client);
    EXPECT_EQ(answer ? "an answer" : answer.error(), c.expected) << c.path;
    // Had the whole body gone out, the client would have kept reading after the result was already
    // settled.
    EXPECT_FALSE(feed.sent_whole_body(c.path)) << c.path;
  }
}

TEST(BundleFeed, AtStartTheWholeWaitIsCapped) {
  FeedServer feed;
  feed.route("/slow", {200, offer_json(), {}, 3});
  http::Options client{std::chrono::seconds(5), {}, "", feed.ca_file(), true};
  // The route answers after 3 s, inside the client's 5 s, so it is the 200 ms cap that produces
  // this error. The text names the client's timeout all the same, not the cap.
  auto answer = bundle::ask_at_start(feed.url("/slow"), client, std::chrono::milliseconds(200));
  EXPECT_EQ(answer.error(), "no answer in 5 s");

  feed.route("/quick", {200, offer_json()});
  auto quick = bundle::ask_at_start(feed.url("/quick"), client, std::chrono::seconds(30));
  // Both layers need checking, since the next line reads the offer through them.
  ASSERT_TRUE(quick && *quick);
  EXPECT_EQ((*quick)->id, kId);
}

}  // namespace
