/*
 * Checks how fetch_offer turns a feed's reply into one of three results: an offer, nothing
 * offered, or no answer with a reason. A loopback FeedServer plays the feed, and describe flattens
 * the result into one string so that a table of cases can compare it whole. The first test covers
 * statuses, bodies and request headers, the second how much of a large body is taken, the third
 * failures that come before any HTTP reply.
 */
#include "update/fetch_offer.hpp"

#include <gtest/gtest.h>

#include "feed_server.hpp"

using test_support::FeedServer;

namespace {

// The reason is read with std::get, which throws if FeedSays ever holds an alternative other than
// the two tested above it.
std::string describe(const update::FeedSays& says) {
  if (auto* offers = std::get_if<update::Offers>(&says)) return "offers " + offers->version + " " + offers->signature;
  if (std::holds_alternative<update::OffersNothing>(says)) return "offers nothing";
  return "no answer: " + std::get<update::NoAnswer>(says).reason;
}

TEST(FetchOffer, ReadsTheFeedsAnswer) {
  FeedServer feed;
  http::Options client{std::chrono::seconds(1), {}, http::user_agent("1.16.2"), feed.ca_file(), true};
  struct Case {
    test_support::Route route;
    std::string expected;
  };
  // The 302 case expects 404, not 302: the redirect is followed, and /elsewhere has no route here.
  // A signature of the wrong type (7) gets the same words as a missing one.
  const Case cases[] = {
      {{200, R"({"version":"1.17.0","signature":"c2ln","notes":null,"url":"x"})"}, "offers 1.17.0 c2ln"},
      {{204, ""}, "offers nothing"},
      {{200, "null"}, "no answer: its answer names no version and signature"},
      {{200, R"({"version":"1.17.0","signature":7})"}, "no answer: its answer names no version and signature"},
      {{200, R"(["1.17.0"])"}, "no answer: its answer names no version and signature"},
      {{404, "gone"}, "no answer: HTTP 404"},
      {{302, "", {{"Location", "/elsewhere"}}}, "no answer: HTTP 404"},
      {{200, "", {}, 3}, "no answer: no answer in 1 s"},
  };
  for (const auto& c : cases) {
    // The route is set without the query although the request carries ?bundle=appimage; the log
    // checked below keeps the query.
    feed.route("/api/desktop/update/linux/x86_64/1.16.2/", c.route);
    EXPECT_EQ(describe(update::fetch_offer(feed.url("/api/desktop/update/linux/x86_64/1.16.2/?bundle=appimage"), client)),
              c.expected);
  }

  feed.route("/bad", {200, "{not json"});
  auto bad = describe(update::fetch_offer(feed.url("/bad"), client));
  // Only the start is compared, because the rest is the JSON parser's own wording.
  EXPECT_TRUE(bad.starts_with("no answer: its answer is not JSON: ")) << bad;

  auto logged = feed.requests();
  ASSERT_FALSE(logged.empty());
  // Entry 0 belongs to the first case. The followed redirect adds a request of its own, so later
  // log positions do not line up with the case numbers.
  EXPECT_EQ(logged[0].path, "/api/desktop/update/linux/x86_64/1.16.2/?bundle=appimage");
  EXPECT_EQ(logged[0].headers["accept"], "application/json");
  EXPECT_EQ(logged[0].headers["user-agent"], "PellucorDesktop/1.16.2");
}

TEST(FetchOffer, ReadsNoMoreOfAnAnswerThanItTakes) {
  FeedServer feed;
  // A minute is allowed so that the timeout does not end the transfer before the status or the
  // size limit does.
  http::Options client{std::chrono::seconds(60), {}, "", feed.ca_file(), true};
  // Far more than the socket buffers hold: the server cannot send it all when the host stops.
  constexpr std::uint64_t kHuge = 48 << 20;
  // The limit of 1048576 bytes is 1 << 20, and kHuge is 48 times that. The second body opens with
  // a valid offer, so its size alone must cause the refusal.
  const std::pair<std::string, test_support::Route> cases[] = {
      {"no answer: HTTP 503", {503, "busy", {}, 0, false, kHuge}},
      {"no answer: its answer is larger than 1048576 bytes", {200, R"({"version":"1.17.0","signature":"c2ln"})", {}, 0, true, kHuge}},
  };
  int n = 0;
  for (const auto& [expected, route] : cases) {
    const std::string path = "/feed/" + std::to_string(n++);
    feed.route(path, route);
    EXPECT_EQ(describe(update::fetch_offer(feed.url(path), client)), expected);
    EXPECT_FALSE(feed.sent_whole_body(path)) << expected;
  }
}

TEST(FetchOffer, TransportFailuresInShortWordsWithoutTheAddress) {
  FeedServer feed;
  struct Case {
    const char* name;
    std::string address;
    http::Options client;
    std::string expected;
  };
  const Case cases[] = {
      {"nothing listens", "https://127.0.0.1:" + std::to_string(test_support::closed_port()) + "/feed",
       {std::chrono::seconds(5), {}, "", feed.ca_file(), true}, "no answer: could not connect"},
      {"plain http", "http://127.0.0.1:1/feed", {std::chrono::seconds(5), {}, "", feed.ca_file(), true}, ""},
      {"untrusted certificate", feed.url("/feed"), {std::chrono::seconds(5), {}, "", "", true}, ""},
  };
  for (const auto& c : cases) {
    auto says = describe(update::fetch_offer(c.address, c.client));
    // An empty expectation means the exact wording is left open: the text must still be a
    // no-answer and must not contain the address.
    if (!c.expected.empty()) {
      EXPECT_EQ(says, c.expected) << c.name;
    } else {
      EXPECT_TRUE(says.starts_with("no answer: ")) << c.name << ": " << says;
      EXPECT_EQ(says.find(c.address), std::string::npos) << c.name << ": " << says;
    }
  }
}

}  // namespace
