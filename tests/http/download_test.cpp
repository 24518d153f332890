/*
 * Runs http::download against a loopback FeedServer and compares the result, the progress
 * callbacks and the server's own log with what a table of routes should give. The server has to
 * exist before the client, because the client is built with the server's CA file. A second test
 * builds a client from service_client options and shows that it reaches HTTPS but sends nothing
 * over plain HTTP, even through a redirect.
 */
#include "http/download.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "feed_server.hpp"
#include "http/service.hpp"

using test_support::FeedServer;
using test_support::Route;

namespace {

// One progress callback: the running total of body bytes, and the announced length, or nullopt
// when the server gave none.
struct Piece {
  std::uint64_t received;
  std::optional<std::uint64_t> announced;
};

TEST(HttpDownload, CollectsTheBodyAndReportsEveryPiece) {
  FeedServer server;
  auto client = *http::Client::build({std::chrono::seconds(20), {}, "", server.ca_file(), true});
  // Far more than the socket buffers hold: the server cannot send it all when the client stops.
  constexpr std::uint64_t kHuge = 48 << 20;
  struct Case {
    const char* name;
    Route route;
    std::optional<std::uint64_t> limit;
    std::string outcome;  // "ok {bytes}", or "too large"
    std::optional<std::uint64_t> announced;
    std::optional<bool> sent_whole = {};  // what the server saw, where a huge body shows it
  };
  // Sizes count `body` plus filler: "head" is 4 bytes, so 4 + 300'000 = 300'004. A limit is
  // inclusive: 300'000 passes and 300'001 fails. A 404 still counts as a result, "ok 0", and keeps
  // its announced length.
  const Case cases[] = {
      {"with a length", {200, "head", {}, 0, false, 300'000}, std::nullopt, "ok 300004", 300'004},
      {"without a length", {200, "head", {}, 0, true, 300'000}, std::nullopt, "ok 300004", std::nullopt},
      {"exactly the limit", {200, "", {}, 0, false, 300'000}, 300'000, "ok 300000", 300'000},
      {"one byte over the limit", {200, "", {}, 0, false, 300'001}, 300'000, "too large", 300'001},
      {"over the limit without a length", {200, "", {}, 0, true, 300'001}, 300'000, "too large", std::nullopt},
      {"announced over the limit", {200, "", {}, 0, false, kHuge}, 300'000, "too large", kHuge, false},
      {"arriving over the limit", {200, "", {}, 0, true, kHuge}, 300'000, "too large", std::nullopt, false},
      {"an error status comes without its body", {404, "gone", {}, 0, false, kHuge}, std::nullopt, "ok 0",
       kHuge + 4, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A path of its own per case, because sent_whole_body returns the first logged answer for a
    // path.
    const std::string path = "/file/" + std::to_string(n++);
    server.route(path, c.route);
    std::vector<Piece> pieces;
    auto got = http::download(client, server.url(path), c.limit,
                              [&](std::uint64_t received, std::optional<std::uint64_t> announced) {
                                pieces.push_back({received, announced});
                              });
    // Any other failure puts its text in the outcome, so a mismatch prints the cause.
    std::string outcome = got ? "ok " + std::to_string(got->body.size())
                          : got.error().failure == http::Failure::TooLarge ? "too large"
                                                                            : got.error().text;
    EXPECT_EQ(outcome, c.outcome) << c.name;
    if (got) {
      EXPECT_EQ(got->status, c.route.status) << c.name;
      EXPECT_EQ(got->announced, c.announced) << c.name;
    }
    if (got && got->status == 200) {
      ASSERT_FALSE(pieces.empty()) << c.name;
      EXPECT_EQ(pieces.back().received, got->body.size()) << c.name;
    } else if (got) {
      EXPECT_TRUE(pieces.empty()) << c.name;  // nothing of an error's body is read
    }
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (c.limit) {
        EXPECT_LE(pieces[i].received, *c.limit) << c.name;  // nothing past the limit is reported
      }
      EXPECT_EQ(pieces[i].announced, c.announced) << c.name;
      if (i > 0) {
        // Strictly greater: a piece that adds no bytes must not be reported.
        EXPECT_GT(pieces[i].received, pieces[i - 1].received) << c.name;
      }
    }
    // Set for huge bodies only: a small one can fit in the socket buffers and go out whole
    // although the client gave up.
    if (c.sent_whole) {
      EXPECT_EQ(server.sent_whole_body(path), *c.sent_whole) << c.name;
    }
  }
}

TEST(HttpDownload, ServiceClientsSpeakOnlyHttpsAndNameTheHost) {
  FeedServer https;
  FeedServer plain(FeedServer::Scheme::Http);
  plain.route("/archive", {200, "plain"});
  https.route("/moved", {302, "", {{"Location", plain.url("/archive")}}});
  https.route("/archive", {200, "safe"});

  // The authority is read when the options are made: these keep the CA after it is cleared, while
  // the options made below get an empty ca_file.
  http::trust_test_authority(https.ca_file());
  auto options = http::service_client("1.16.2", std::chrono::seconds(10));
  http::trust_test_authority({});
  EXPECT_EQ(options.user_agent, "PellucorDesktop/1.16.2");
  EXPECT_EQ(options.timeout, std::chrono::seconds(10));
  EXPECT_EQ(http::service_client("1.16.2", std::chrono::seconds(1)).ca_file, "");
  auto client = *http::Client::build(options);

  auto safe = http::download(client, https.url("/archive"), std::nullopt, {});
  ASSERT_TRUE(safe) << safe.error().text;
  EXPECT_EQ(safe->body, "safe");
  // Two ways to plain HTTP: through a redirect from HTTPS, and directly.
  for (auto url : {https.url("/moved"), plain.url("/archive")}) {
    auto refused = http::download(client, url, std::nullopt, {});
    EXPECT_FALSE(refused) << url;
  }
  // An empty log shows that the refusal comes before a request is sent, not after the answer.
  EXPECT_TRUE(plain.requests().empty());
  EXPECT_EQ(https.requests().at(0).headers["user-agent"], "PellucorDesktop/1.16.2");
}

}  // namespace
