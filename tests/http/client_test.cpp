#include "http/client.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "feed_server.hpp"
#include "http/url.hpp"
#include "http/within.hpp"

using test_support::FeedServer;
using test_support::Route;

namespace {

class HttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    https_ = new FeedServer();
    plain_ = new FeedServer(FeedServer::Scheme::Http);
  }
  static void TearDownTestSuite() {
    delete https_;
    delete plain_;
  }
  void SetUp() override {
    https_->clear_routes();
    https_->forget_requests();
    plain_->clear_routes();
    plain_->forget_requests();
  }

  static http::Client client(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return *http::Client::build({timeout, {}, http::user_agent("1.16.2"), https_->ca_file(), true});
  }

  static FeedServer* https_;
  static FeedServer* plain_;
};

FeedServer* HttpClientTest::https_ = nullptr;
FeedServer* HttpClientTest::plain_ = nullptr;

TEST_F(HttpClientTest, AnswersWithStatusHeadersAndBody) {
  https_->route("/feed", {200, R"({"version":"2.0.0"})", {{"X-Feed", "one"}, {"X-Feed", "two"}}});
  https_->route("/nothing", {204, ""});
  https_->route("/broken", {500, "down"});
  struct Case {
    const char* path;
    unsigned status;
    std::string body;
  };
  const Case cases[] = {{"/feed?x=1", 200, R"({"version":"2.0.0"})"}, {"/nothing", 204, ""}, {"/broken", 500, "down"}};
  for (const auto& c : cases) {
    auto answer = client().send({"GET", https_->url(c.path), {{"Accept", "application/json"}}, std::nullopt, {}});
    ASSERT_TRUE(answer) << c.path << ": " << answer.error().text;
    EXPECT_EQ(answer->status, c.status) << c.path;
    EXPECT_EQ(answer->body, c.body) << c.path;
  }
  auto feed = client().send({"GET", https_->url("/feed"), {}, std::nullopt, {}});
  ASSERT_TRUE(feed);
  std::vector<std::string> values;
  for (const auto& [name, value] : feed->headers) {
    if (name == "X-Feed") values.push_back(value);
  }
  EXPECT_EQ(values, (std::vector<std::string>{"one", "two"}));

  auto logged = https_->requests();
  ASSERT_EQ(logged.size(), 4u);
  EXPECT_EQ(logged[0].path, "/feed?x=1");
  EXPECT_EQ(logged[0].headers["user-agent"], "PellucorDesktop/1.16.2");
  EXPECT_EQ(logged[0].headers["accept"], "application/json");
}

TEST_F(HttpClientTest, SendsMethodAndBody) {
  https_->route("/api", {201, "made"});
  auto answer = client().send({"POST", https_->url("/api"), {{"Content-Type", "text/plain"}}, "payload", {}});
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->status, 201u);
  auto logged = https_->requests();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].method, "POST");
  EXPECT_EQ(logged[0].headers["content-length"], "7");
}

TEST_F(HttpClientTest, TrustsOnlyTheGivenAuthority) {
  https_->route("/feed", {200, "{}"});
  auto untrusting = *http::Client::build({std::chrono::seconds(10), {}, "", "", true});
  auto answer = untrusting.send({"GET", https_->url("/feed"), {}, std::nullopt, {}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().failure, http::Failure::Other);
  EXPECT_EQ(answer.error().url, https_->url("/feed"));
  EXPECT_TRUE(https_->requests().empty());
}

TEST_F(HttpClientTest, SpeaksOnlyHttpsAlsoOnRedirects) {
  plain_->route("/feed", {200, "plain"});
  https_->route("/to-plain", {302, "", {{"Location", plain_->url("/feed")}}});
  https_->route("/old", {301, "moved", {{"Location", "/new"}, {"X-Old", "1"}}});
  https_->route("/new", {200, "new", {{"X-New", "1"}}});

  for (const auto& url : {plain_->url("/feed"), https_->url("/to-plain")}) {
    auto answer = client().send({"GET", url, {}, std::nullopt, {}});
    EXPECT_FALSE(answer) << url;
  }
  EXPECT_TRUE(plain_->requests().empty());

  auto followed = client().send({"GET", https_->url("/old"), {}, std::nullopt, {}});
  ASSERT_TRUE(followed) << followed.error().text;
  EXPECT_EQ(followed->status, 200u);
  EXPECT_EQ(followed->body, "new");
  bool old_header = false, new_header = false;
  for (const auto& [name, value] : followed->headers) {
    old_header |= name == "X-Old";
    new_header |= name == "X-New";
  }
  EXPECT_FALSE(old_header);
  EXPECT_TRUE(new_header);

  auto both = *http::Client::build({std::chrono::seconds(10), {}, "", https_->ca_file(), false});
  auto plain = both.send({"GET", plain_->url("/feed"), {}, std::nullopt, {}});
  ASSERT_TRUE(plain) << plain.error().text;
  EXPECT_EQ(plain->body, "plain");
}

TEST_F(HttpClientTest, TimeLimitsAndUnreachableHosts) {
  https_->route("/slow", {200, "late", {}, 3});
  struct Case {
    const char* name;
    std::string url;
    http::Failure failure;
  };
  const Case cases[] = {
      {"slow answer", https_->url("/slow"), http::Failure::TimedOut},
      {"nothing listens", "https://127.0.0.1:" + std::to_string(test_support::closed_port()) + "/feed",
       http::Failure::CouldNotConnect},
      {"unknown name", "https://name-that-does-not-exist.invalid/feed", http::Failure::CouldNotConnect},
  };
  for (const auto& c : cases) {
    auto answer = client(std::chrono::milliseconds(300)).send({"GET", c.url, {}, std::nullopt, {}});
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error().failure, c.failure) << c.name << ": " << answer.error().text;
  }
}

TEST_F(HttpClientTest, ReportsProgressAndCanStop) {
  std::string big(200000, 'b');
  https_->route("/big", {200, big});
  https_->route("/unannounced", {200, big, {}, 0, true});
  struct Case {
    const char* path;
    std::optional<std::uint64_t> total;
  };
  for (const auto& c : {Case{"/big", big.size()}, Case{"/unannounced", std::nullopt}}) {
    std::vector<std::uint64_t> received;
    std::optional<std::uint64_t> total;
    http::Request request{"GET", https_->url(c.path), {}, std::nullopt,
                          [&](std::uint64_t now, std::optional<std::uint64_t> announced) {
                            received.push_back(now);
                            total = announced;
                            return true;
                          }};
    auto answer = client().send(request);
    ASSERT_TRUE(answer) << c.path << ": " << answer.error().text;
    EXPECT_EQ(answer->body, big) << c.path;
    ASSERT_FALSE(received.empty()) << c.path;
    EXPECT_TRUE(std::is_sorted(received.begin(), received.end())) << c.path;
    EXPECT_EQ(received.back(), big.size()) << c.path;
    EXPECT_EQ(total, c.total) << c.path;
  }

  http::Request stopping{"GET", https_->url("/big"), {}, std::nullopt,
                         [](std::uint64_t, std::optional<std::uint64_t>) { return false; }};
  auto stopped = client().send(stopping);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().failure, http::Failure::Stopped);
}

// Cut at the NUL the address would still be asked, of the same server: nothing is sent.
TEST_F(HttpClientTest, RefusesAnAddressHoldingANul) {
  https_->route("/feed", {200, "{}"});
  auto answer = client().send({"GET", https_->url("/feed") + std::string("\0/elsewhere", 11), {}, std::nullopt, {}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text, "the address contains a NUL character");
  EXPECT_TRUE(https_->requests().empty());
}

TEST(HttpUrl, ParsesWithCurlsRules) {
  struct Case {
    const char* text;
    bool ok;
    const char* scheme;
    const char* host;
  };
  const Case cases[] = {
      {"https://feed.example.org/api/{{target}}?bundle={{bundle_type}}", true, "https", "feed.example.org"},
      {"HTTP://[::1]:8080/x", true, "http", "[::1]"},
      {"https://exa mple.org/", false, "", ""},
      {"https://example.org:99999/", false, "", ""},
      {"https://", false, "", ""},
  };
  for (const auto& c : cases) {
    auto url = http::parse_url(c.text);
    ASSERT_EQ(url.has_value(), c.ok) << c.text;
    if (!url) {
      EXPECT_FALSE(url.error().empty()) << c.text;
      continue;
    }
    EXPECT_EQ(url->scheme, c.scheme) << c.text;
    EXPECT_EQ(url->host, c.host) << c.text;
  }
  EXPECT_EQ(http::parse_url("https://x.org/a/{{b}}?c={{d}}")->text, "https://x.org/a/{{b}}?c={{d}}");
  // A C string would end at the NUL and give https://feed.example/.
  EXPECT_EQ(http::parse_url(std::string("https://feed.example\0@other.example/x", 37)).error(),
            "the address contains a NUL character");
}

TEST(HttpWithin, GivesUpAfterItsLimitWithoutWaitingForTheWork) {
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto late = http::within<int>(std::chrono::milliseconds(50), [release] {
    while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 1;
  });
  EXPECT_EQ(late, std::nullopt);
  *release = true;
  EXPECT_EQ(http::within<int>(std::chrono::seconds(30), [] { return 2; }), 2);
}

}  // namespace
