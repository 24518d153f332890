/*
 * Runs the fetch command against local servers and checks both ends: the answer the page would get
 * and the requests the servers recorded. Each test sets routes on servers shared by the suite,
 * sends a JSON request through a client and compares the result. Refusals are checked twice where
 * it matters, by the error text and by an empty request log. The later tests cover size limits and
 * the budget that answers share while they are on their way.
 */
#include "api/commands.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "common/base64.hpp"
#include "common/call_bytes.hpp"
#include "feed_server.hpp"
#include "runtime/runtime.hpp"

namespace {

using test_support::FeedServer;
using test_support::Route;
using Json = nlohmann::json;

// Held as a std::string so that the tests can join it with literals.
const std::string kDomain(api::service_domain());

// Loopback servers: plain HTTP on 127.0.0.1 and on [::1], HTTPS under the service's name (and
// its subdomains) mapped to 127.0.0.1, and a server that the page must never reach.
class ApiFetch : public ::testing::Test {
 protected:
  // The servers start once for the suite; the tests share them and change their routes.
  static void SetUpTestSuite() {
    plain_ = new FeedServer(FeedServer::Scheme::Http);
    plain6_ = new FeedServer(FeedServer::Scheme::Http, {.ipv6 = true, .names = {}});
    service_ = new FeedServer(FeedServer::Scheme::Https, {.ipv6 = false, .names = {kDomain, "*." + kDomain}});
    unreachable_ = new FeedServer(FeedServer::Scheme::Http);
  }
  static void TearDownTestSuite() {
    for (auto* server : {plain_, plain6_, service_, unreachable_}) delete server;
  }
  void SetUp() override {
    // Routes and logs outlive a test, so both are emptied here; many tests count requests from
    // zero.
    for (auto* server : {plain_, plain6_, service_, unreachable_}) {
      server->clear_routes();
      server->forget_requests();
    }
  }

  static api::ApiSettings settings() {
    api::ApiSettings settings;
    settings.user_agent = "PellucorDesktop/1.16.2";
    // Lets the client accept the certificate of the local HTTPS server.
    settings.ca_file = service_->ca_file();
    auto to_loopback = [](const std::string& name, unsigned port) {
      return name + ":" + std::to_string(port) + ":127.0.0.1";
    };
    // An entry holds for one port. The domain is also mapped to the port of the unreachable
    // server, so a plain HTTP request let through by mistake would arrive there and be recorded,
    // not fail in the name lookup.
    settings.resolve = {to_loopback(kDomain, service_->port()), to_loopback("api." + kDomain, service_->port()),
                        to_loopback(kDomain, unreachable_->port())};
    return settings;
  }

  static common::Result<nlohmann::ordered_json> fetch(const api::ApiClient& client, Json request) {
    // The wait is bounded so that a hanging request fails its test. An empty outer value means the
    // time ran out; the inner result is the command's own.
    auto answer = runtime::block_on(api::api_fetch(client, std::move(request)), std::chrono::seconds(60));
    if (!answer) return std::unexpected(std::string("no answer within a minute"));
    return *answer;
  }
  // Each call builds a new client, so these requests do not share one.
  static common::Result<nlohmann::ordered_json> fetch(Json request) { return fetch(api::ApiClient(settings()), std::move(request)); }

  // The empty list is needed: a request without `headers` is refused.
  static Json get(const std::string& url) { return {{"method", "GET"}, {"url", url}, {"headers", Json::array()}}; }

  // [[name, value], ...]: braces alone would make a JSON object of the pairs.
  static Json header_pairs(std::initializer_list<std::pair<std::string, std::string>> pairs) {
    Json out = Json::array();
    for (const auto& [name, value] : pairs) out.push_back(Json::array({name, value}));
    return out;
  }

  // Static because the framework makes a new fixture object for each test, while the servers last
  // for the whole suite.
  static FeedServer* plain_;
  static FeedServer* plain6_;
  static FeedServer* service_;
  static FeedServer* unreachable_;
};

FeedServer* ApiFetch::plain_ = nullptr;
FeedServer* ApiFetch::plain6_ = nullptr;
FeedServer* ApiFetch::service_ = nullptr;
FeedServer* ApiFetch::unreachable_ = nullptr;

TEST_F(ApiFetch, ReachesLocalAddressesAndTheServiceOverHttps) {
  for (auto* server : {plain_, plain6_, service_}) server->route("/hello", {200, "hi"});
  const std::string port = std::to_string(plain_->port());
  const std::string service_port = std::to_string(service_->port());
  // The targets mix spellings: a name, a shortened IPv4 address, IPv6, the bare domain, and a
  // subdomain in capitals that must still match its lower-case mapping.
  const std::string targets[] = {
      "http://localhost:" + port + "/hello",
      "http://127.1:" + port + "/hello",
      "http://[::1]:" + std::to_string(plain6_->port()) + "/hello",
      "https://" + kDomain + ":" + service_port + "/hello",
      "https://API." + kDomain + ":" + service_port + "/hello",
  };
  for (const auto& url : targets) {
    auto answer = fetch(get(url));
    ASSERT_TRUE(answer) << url << ": " << answer.error();
    EXPECT_EQ((*answer)["status"], 200) << url;
    EXPECT_EQ((*answer)["body"], common::base64_encode(std::string("hi"))) << url;
  }
  // Two of the five targets go to the service: the domain and its subdomain.
  EXPECT_EQ(service_->requests().size(), 2u);
}

TEST_F(ApiFetch, AnswersEveryStatusWithTheStandardReasonPhrase) {
  plain_->route("/ok", {200, "fine", {{"X-Reason", "custom"}}});
  plain_->route("/none", {204, ""});
  plain_->route("/odd", {299, "odd"});
  plain_->route("/missing", {404, "no"});
  plain_->route("/down", {503, "later"});
  struct Case {
    const char* path;
    unsigned status;
    const char* text;
    std::string body;
  };
  // 299 has no standard phrase, so its text is empty. An error status such as 404 or 503 is still
  // an answer, not a failure of the call.
  const Case cases[] = {{"/ok", 200, "OK", "fine"},
                        {"/none", 204, "No Content", ""},
                        {"/odd", 299, "", "odd"},
                        {"/missing", 404, "Not Found", "no"},
                        {"/down", 503, "Service Unavailable", "later"}};
  for (const auto& c : cases) {
    auto answer = fetch(get(plain_->url(c.path)));
    ASSERT_TRUE(answer) << c.path << ": " << answer.error();
    EXPECT_EQ((*answer)["status"], c.status) << c.path;
    EXPECT_EQ((*answer)["statusText"], c.text) << c.path;
    EXPECT_EQ((*answer)["body"], common::base64_encode(c.body)) << c.path;
  }
  // The answer is an ordered_json, which keeps insertion order, so the order of its keys can be
  // checked.
  auto keys = fetch(get(plain_->url("/ok")));
  std::vector<std::string> order;
  for (auto it = keys->begin(); it != keys->end(); ++it) order.push_back(it.key());
  EXPECT_EQ(order, (std::vector<std::string>{"status", "statusText", "headers", "body"}));
}

TEST_F(ApiFetch, RefusedHostsAreNeverContacted) {
  // The route would answer with success, so a request that slipped through would show in the
  // answer as well as in the log.
  unreachable_->route("/x", {200, "leaked"});
  const std::string port = std::to_string(unreachable_->port());
  struct Case {
    std::string url;
    std::string error;
  };
  // The last host is shown in its parsed form: 127.0 is 7f00 in hex and 0.1 is 1, which gives
  // [::ffff:7f00:1].
  const Case cases[] = {
      // The service's name is mapped to this server, but only https may reach it.
      {"http://" + kDomain + ":" + port + "/x", "the desktop app only reaches its own server, not " + kDomain},
      // libcurl itself would send a.localhost to the loopback address.
      {"http://a.localhost:" + port + "/x", "the desktop app only reaches its own server, not a.localhost"},
      {"ftp://127.0.0.1:" + port + "/x", "the desktop app only reaches its own server, not 127.0.0.1"},
      {"http://[::ffff:127.0.0.1]:" + port + "/x", "the desktop app only reaches its own server, not [::ffff:7f00:1]"},
  };
  for (const auto& c : cases) {
    auto answer = fetch(get(c.url));
    ASSERT_FALSE(answer) << c.url;
    EXPECT_EQ(answer.error(), c.error) << c.url;
  }
  // The error text alone would not show that no request went out first.
  EXPECT_TRUE(unreachable_->requests().empty());
}

TEST_F(ApiFetch, RedirectsAreFollowedOnlyToAllowedHosts) {
  unreachable_->route("/x", {200, "leaked"});
  const std::string other = std::to_string(unreachable_->port());
  // The redirect and the final answer both carry X-Hop with different values, which shows whose
  // headers reach the page.
  plain_->route("/final", {200, "arrived", {{"X-Hop", "final"}}});
  plain_->route("/moved", {302, "", {{"Location", "/final"}, {"X-Hop", "first"}}});
  plain_->route("/to-sub", {302, "", {{"Location", "http://a.localhost:" + other + "/x"}}});
  // The domain is allowed over https, but this target is plain HTTP and must be refused in the
  // middle of the chain.
  plain_->route("/to-http-service", {307, "", {{"Location", "http://" + kDomain + ":" + other + "/x"}}});
  plain_->route("/to-file", {302, "", {{"Location", "file:///etc/passwd"}}});

  auto moved = fetch(get(plain_->url("/moved")));
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ((*moved)["body"], common::base64_encode(std::string("arrived")));
  int hops = 0;
  // Just one X-Hop may remain, the final one; the headers of the redirect must be gone.
  for (const auto& header : (*moved)["headers"]) {
    if (header[0] == "x-hop") {
      EXPECT_EQ(header[1], "final");
      ++hops;
    }
  }
  EXPECT_EQ(hops, 1);

  // The first request goes to an allowed host, so these refusals come from checking the redirect
  // target.
  const std::pair<const char*, std::string> refused[] = {
      {"/to-sub", "the desktop app only reaches its own server, not a.localhost"},
      {"/to-http-service", "the desktop app only reaches its own server, not " + kDomain},
      {"/to-file", "the desktop app only reaches its own server, not "},
  };
  for (const auto& [path, error] : refused) {
    auto answer = fetch(get(plain_->url(path)));
    ASSERT_FALSE(answer) << path;
    EXPECT_EQ(answer.error(), error) << path;
  }
  EXPECT_TRUE(unreachable_->requests().empty());
}

TEST_F(ApiFetch, TenRedirectsAreFollowedButNotEleven) {
  // Pages 0 to 10 each redirect to the next, and page 11 answers. Starting at 1 takes ten
  // redirects, starting at 0 takes eleven.
  for (int i = 0; i < 11; ++i) {
    plain_->route("/hop/" + std::to_string(i), {302, "", {{"Location", "/hop/" + std::to_string(i + 1)}}});
  }
  plain_->route("/hop/11", {200, "end"});
  auto ten = fetch(get(plain_->url("/hop/1")));
  ASSERT_TRUE(ten) << ten.error();
  EXPECT_EQ((*ten)["body"], common::base64_encode(std::string("end")));
  auto eleven = fetch(get(plain_->url("/hop/0")));
  ASSERT_FALSE(eleven);
  // Going over the count is an error; the last redirect is not handed to the page as an answer.
  EXPECT_EQ(eleven.error(), "request to 127.0.0.1 failed: too many redirects (more than 10)");
}

TEST_F(ApiFetch, RedirectsChangeTheRequestAsBrowsersDo) {
  plain_->route("/see-other", {303, "", {{"Location", "/landing"}}});
  plain_->route("/temporary", {307, "", {{"Location", "/landing"}}});
  plain_->route("/landing", {200, "ok"});
  for (const char* path : {"/see-other", "/temporary"}) {
    // Emptied for each path so that entry 0 is the redirecting page and entry 1 the landing page.
    plain_->forget_requests();
    Json request = {{"method", "POST"},
                    {"url", plain_->url(path)},
                    {"headers", header_pairs({{"Content-Type", "text/plain"}, {"Authorization", "Bearer t"}})},
                    {"body", common::base64_encode(std::string("data"))}};
    ASSERT_TRUE(fetch(request)) << path;
    auto requests = plain_->requests();
    ASSERT_EQ(requests.size(), 2u) << path;
    const auto& landing = requests[1];
    // A 303 turns the POST into a GET and drops the body together with its Content-Type; a 307
    // repeats method and body unchanged.
    if (std::string(path) == "/see-other") {
      EXPECT_EQ(landing.method, "GET");
      EXPECT_EQ(landing.body, "");
      EXPECT_FALSE(landing.headers.contains("content-type"));
    } else {
      EXPECT_EQ(landing.method, "POST");
      EXPECT_EQ(landing.body, "data");
    }
    // The same origin keeps its credentials.
    EXPECT_EQ(landing.headers.value("authorization", ""), "Bearer t") << path;
  }
}

TEST_F(ApiFetch, MethodsAreTokensInUpperCase) {
  plain_->route("/m", {200, "body"});
  struct Case {
    const char* method;
    const char* sent;  // nullptr: refused
  };
  // Accepted methods are sent in capitals, and a dash is allowed. A space, a letter outside ASCII,
  // a line break, a parenthesis or an empty text is refused.
  const Case cases[] = {{"get", "GET"},         {"Post", "POST"},   {"delete", "DELETE"}, {"M-SEARCH", "M-SEARCH"},
                        {"patch", "PATCH"},     {"HEAD", "HEAD"},   {"GE T", nullptr},    {"", nullptr},
                        {"G\u00c9T", nullptr},  {"GET\r\n", nullptr}, {"(GET)", nullptr}};
  for (const auto& c : cases) {
    plain_->forget_requests();
    auto answer = fetch({{"method", c.method}, {"url", plain_->url("/m")}, {"headers", Json::array()}});
    if (!c.sent) {
      ASSERT_FALSE(answer) << c.method;
      // The error repeats the method as the page gave it, before any change of case.
      EXPECT_EQ(answer.error(), std::string("not an HTTP method: ") + c.method);
      // The refusal must come before anything is sent.
      EXPECT_TRUE(plain_->requests().empty()) << c.method;
      continue;
    }
    ASSERT_TRUE(answer) << c.method << ": " << answer.error();
    ASSERT_EQ(plain_->requests().size(), 1u) << c.method;
    EXPECT_EQ(plain_->requests()[0].method, c.sent);
    // A HEAD answer has no body to wait for, whatever its Content-Length says.
    EXPECT_EQ((*answer)["body"], common::base64_encode(std::string(std::string(c.sent) == "HEAD" ? "" : "body")));
  }
}

TEST_F(ApiFetch, SendsThePagesHeadersAndNoDefaultsOfItsOwn) {
  plain_->route("/h", {200, ""});
  // Mixes headers the page may not set, in varying case, with ones it may. The Content-Length of
  // 99 is false on purpose: the body decodes to "hello", which is 5 bytes.
  Json headers = header_pairs({{"Cookie", "a=b"}, {"HOST", "evil.example"}, {"Content-Length", "99"}, {"origin", "x"},
                               {"Referer", "x"}, {"Connection", "close"}, {"X-A", "1"}, {"X-A", "2"}, {"X-Empty", ""}});
  auto answer = fetch({{"method", "POST"}, {"url", plain_->url("/h")}, {"headers", headers}, {"body", "aGVsbG8="}});
  ASSERT_TRUE(answer) << answer.error();
  auto requests = plain_->requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& sent = requests[0];
  std::vector<std::string> names;
  for (const auto& [name, value] : sent.header_list) names.push_back(name);
  // Host and length come from the address and the real body, not from the page's values.
  EXPECT_EQ(sent.headers["host"], "127.0.0.1:" + std::to_string(plain_->port()));
  EXPECT_EQ(sent.headers["content-length"], "5");
  EXPECT_EQ(sent.headers["user-agent"], "PellucorDesktop/1.16.2");
  EXPECT_EQ(sent.body, "hello");
  // The first four were given by the page and must be dropped. The other three are headers libcurl
  // can add by itself and must not appear either.
  for (const char* absent : {"cookie", "origin", "referer", "connection", "accept", "expect", "content-type"}) {
    EXPECT_FALSE(sent.headers.contains(absent)) << absent;
  }
  std::vector<std::string> x_a;
  // The list is searched here because a repeated name must arrive as two entries in their original
  // order.
  for (const auto& [name, value] : sent.header_list) {
    if (name == "X-A") x_a.push_back(value);
  }
  EXPECT_EQ(x_a, (std::vector<std::string>{"1", "2"}));
  // libcurl leaves out a custom header with nothing after its colon unless it is written in a
  // special form, so the empty value is worth its own check.
  EXPECT_EQ(sent.headers["x-empty"], "");
}

TEST_F(ApiFetch, ALargeBodyGoesOutWithoutWaitingForAContinue) {
  // libcurl would ask for "100 Continue" before a body of more than a mebibyte.
  plain_->route("/big", {200, ""});
  // 2,097,152 bytes, twice the size at which the "Expect" header would come in.
  const std::string big(2 * 1024 * 1024, 'b');
  auto answer = fetch({{"method", "PUT"},
                       {"url", plain_->url("/big")},
                       {"headers", Json::array()},
                       {"body", common::base64_encode(big)}});
  ASSERT_TRUE(answer) << answer.error();
  auto requests = plain_->requests();
  ASSERT_EQ(requests.size(), 1u);
  // Without this header the client does not pause for an interim answer before it sends the body.
  EXPECT_FALSE(requests[0].headers.contains("expect"));
  EXPECT_EQ(requests[0].body.size(), big.size());
}

TEST_F(ApiFetch, HeadersThatWouldSplitTheRequestAreRefusedBeforeSending) {
  plain_->route("/h", {200, ""});
  struct Case {
    const char* name;
    std::string value;
    const char* cause;
  };
  // A line break or a zero byte in a value is refused, and so is a name that is empty or holds a
  // space, a colon or a line break. The third value is built with an explicit length, as it would
  // otherwise end at the zero byte.
  const Case cases[] = {
      {"X-A", "a\r\nX-Injected: 1", "invalid value for header X-A"},
      {"X-A", "a\nb", "invalid value for header X-A"},
      {"X-A", std::string("a\0b", 3), "invalid value for header X-A"},
      {"X-A\r\nX-Injected", "1", "invalid header name \"X-A\\r\\nX-Injected\""},
      {"X A", "1", "invalid header name \"X A\""},
      {"X:A", "1", "invalid header name \"X:A\""},
      {"", "1", "invalid header name \"\""},
  };
  for (const auto& c : cases) {
    auto answer = fetch({{"method", "GET"}, {"url", plain_->url("/h")}, {"headers", header_pairs({{c.name, c.value}})}});
    ASSERT_FALSE(answer) << c.name;
    // The text reads like a failed request, but the header check stops the call before anything is
    // sent.
    EXPECT_EQ(answer.error(), std::string("request to 127.0.0.1 failed: ") + c.cause);
  }
  // Checked once after the loop: none of the cases may have reached the server.
  EXPECT_TRUE(plain_->requests().empty());
}

TEST_F(ApiFetch, BodiesTravelAsStrictBase64) {
  plain_->route("/b", {200, ""});
  struct Case {
    std::optional<Json> body;  // none: no `body` key at all
    std::string sent;
    const char* length;  // the Content-Length the server saw, "" for none
    const char* error;   // "" when the request goes out
  };
  // An empty text is a body of length 0 and sends "Content-Length: 0", while null and a missing
  // key send no length. In "aGVsbG9=" the last symbol, "9", has the value 61 (binary 111101); its
  // two lowest bits belong to no byte and must be zero, as they are in "8" (60).
  const Case cases[] = {
      {Json(""), "", "0", ""},
      {Json(nullptr), "", "", ""},
      {std::nullopt, "", "", ""},
      {Json("AAEC/w=="), std::string("\x00\x01\x02\xff", 4), "4", ""},
      {Json("@@"), "", "", "request body was not base64: Invalid symbol 64, offset 0."},
      {Json("aGVsbG8"), "", "", "request body was not base64: Invalid padding"},
      {Json("aGVsbG9="), "", "", "request body was not base64: Invalid last symbol 57, offset 6."},
  };
  for (const auto& c : cases) {
    plain_->forget_requests();
    const std::string shown = c.body ? c.body->dump() : "(none)";
    Json request = {{"method", "POST"}, {"url", plain_->url("/b")}, {"headers", Json::array()}};
    // The key is set only for cases that have one, which keeps "no body" apart from a null body.
    if (c.body) request["body"] = *c.body;
    auto answer = fetch(request);
    if (*c.error) {
      ASSERT_FALSE(answer) << shown;
      EXPECT_EQ(answer.error(), c.error);
      // A body that does not decode stops the call before it reaches the server.
      EXPECT_TRUE(plain_->requests().empty());
      continue;
    }
    ASSERT_TRUE(answer) << shown << ": " << answer.error();
    auto requests = plain_->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, c.sent) << shown;
    // The default of "" stands for a missing header, so it differs from a length of "0".
    EXPECT_EQ(requests[0].headers.value("content-length", ""), c.length) << shown;
  }
}

TEST_F(ApiFetch, OnlyPlainHeaderValuesReachThePage) {
  // Route texts are Latin-1 on the wire: "\u00e9" goes out as the single byte 0xE9.
  plain_->route("/h", {200, "", {{"X-Plain", "a\tb ~"}, {"X-High", "caf\u00e9"}, {"X-Control", "a\x01z"},
                                 {"X-Twice", "1"}, {"X-Twice", "2"}}});
  auto answer = fetch(get(plain_->url("/h")));
  ASSERT_TRUE(answer) << answer.error();
  std::vector<std::pair<std::string, std::string>> mine;
  for (const auto& header : (*answer)["headers"]) {
    // The server may send headers of its own, so just those starting with "x-" are compared.
    if (header[0].get<std::string>().starts_with("x-")) mine.emplace_back(header[0], header[1]);
  }
  // A tab is allowed inside a value. The headers with the byte 0xE9 and the control character are
  // left out whole, not repaired. Names arrive in lower case, and the repeated header stays two
  // entries.
  EXPECT_EQ(mine, (std::vector<std::pair<std::string, std::string>>{{"x-plain", "a\tb ~"}, {"x-twice", "1"}, {"x-twice", "2"}}));
}

TEST_F(ApiFetch, FailuresNameTheHostAndTheStep) {
  const std::string closed = "http://localhost:" + std::to_string(test_support::closed_port()) + "/";
  auto refused = fetch(get(closed));
  ASSERT_FALSE(refused);
  // Just the start is compared, because the cause that follows comes from the network layer.
  EXPECT_TRUE(refused.error().starts_with("request to localhost failed: ")) << refused.error();

  // The head arrives, the rest of the body never does.
  plain_->route("/stuck", {.body = "start", .filler = 1000, .gate = "never", .gate_after = 5});
  // A copy with a limit of one second, so that the body that does not finish ends the call soon.
  api::ApiSettings quick = settings();
  quick.total_limit = std::chrono::seconds(1);
  auto stuck = fetch(api::ApiClient(quick), get(plain_->url("/stuck")));
  ASSERT_FALSE(stuck);
  // The head has arrived by then, so the text names the reading of the answer and not the request.
  EXPECT_TRUE(stuck.error().starts_with("reading the answer from 127.0.0.1 failed: ")) << stuck.error();

  auto bad = fetch(get("http://[::1"));
  // An address that does not parse has no host to name, so the whole address is shown.
  EXPECT_EQ(bad.error(), "not a valid address: http://[::1: invalid IPv6 address");
}

TEST_F(ApiFetch, AnAnswerOverTheLimitIsRefusedWhileItArrives) {
  constexpr std::uint64_t kLimit = api::kLargestAnswer;
  // Past the limit by far more than the socket buffers hold, so the server sees whether the host
  // read on or closed the connection.
  constexpr std::uint64_t kHuge = kLimit + (32 << 20);
  // The limit itself is allowed; the first byte past it is not.
  plain_->route("/exact", {.filler = kLimit});
  plain_->route("/announced", {.filler = kHuge});
  plain_->route("/unannounced", {.no_length = true, .filler = kHuge});
  plain_->route("/to-huge", {302, "", {{"Location", "/announced"}}});
  // The body of a redirect counts too, even though its target would fit the limit.
  plain_->route("/huge-redirect", {.status = 302, .headers = {{"Location", "/exact"}}, .filler = kHuge});

  auto exact = fetch(get(plain_->url("/exact")));
  ASSERT_TRUE(exact) << exact.error();
  // 16777216 is 3 * 5592405 + 1, so there are 5592405 full groups of four characters and one
  // padded group for the last byte: 22369624 in all.
  EXPECT_EQ((*exact)["body"].get<std::string>().size(), kLimit / 3 * 4 + 4);  // Base64 of 16 MiB

  const std::string refusal = "reading the answer from 127.0.0.1 failed: it is larger than 16777216 bytes";
  for (const char* path : {"/announced", "/unannounced", "/to-huge", "/huge-redirect"}) {
    auto answer = fetch(get(plain_->url(path)));
    // A success is turned into the text "an answer", so the comparison fails with a readable
    // message and error() is not called on a value.
    EXPECT_EQ(answer ? "an answer" : answer.error(), refusal) << path;
  }
  // "/to-huge" is missing here because its own answer is a small redirect; the large body it leads
  // to is that of "/announced".
  for (const char* path : {"/announced", "/unannounced", "/huge-redirect"}) {
    EXPECT_FALSE(plain_->sent_whole_body(path)) << path;
  }
}

// Answers on their way to the page take room in the calls' budget: a request reads its answer's
// body only once they leave room for it, waiting in line, and fails with the budget's text when
// its time runs out first.
TEST_F(ApiFetch, AnAnswerIsReadOnceTheAnswersLeaveRoomForIt) {
  // 12 MiB is below the limit for one answer, so a refusal here must come from the shared budget.
  plain_->route("/big", {.status = 200, .body = "", .filler = 12 << 20});
  common::CallBytes& budget = common::call_bytes();
  // Takes the whole budget for answers, as if other calls held it, until it is released below.
  auto others = budget.answer(budget.answers_limit());

  api::ApiSettings short_limit = settings();
  // The request has to run out of time while it waits for room, so its limit is short.
  short_limit.total_limit = std::chrono::seconds(1);
  auto refused = fetch(api::ApiClient(short_limit), get(plain_->url("/big")));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "reading the answer from 127.0.0.1 failed: the answers on their way to the page would pass 134217728 "
            "bytes, the most the host holds at once, until the request's time ran out; call again once they have "
            "answered");
  // The server could not send everything, which shows that the body was not read while there was
  // no room.
  EXPECT_FALSE(plain_->sent_whole_body("/big"));

  common::Result<nlohmann::ordered_json> answer;
  // Runs on its own thread because the call blocks until there is room, and the room is released
  // from this one.
  std::thread request([&] { answer = fetch(get(plain_->url("/big"))); });
  // Looks every 10 ms, at most 6000 times or about a minute, until the request stands in line.
  // Releasing earlier would not test the waiting.
  for (int i = 0; i < 6000 && budget.answers_waiting() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(budget.answers_waiting(), 1u);
  others.release();
  // The thread writes `answer`, so it must have ended before the result is read.
  request.join();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(common::base64_decode((*answer)["body"].get<std::string>())->size(), 12u << 20);
  // Once the call is finished its share must be back, or later calls would find less room.
  EXPECT_EQ(budget.answers_held(), 0u);
}

TEST_F(ApiFetch, TheRequestRecordIsReadStrictly) {
  struct Case {
    Json request;
    const char* error;
  };
  // Each case has one fault: a missing field, a value of the wrong type, or a header entry with
  // three parts where a pair is needed. The error names the field concerned.
  const Case cases[] = {
      {{{"url", "http://localhost/"}, {"headers", Json::array()}}, "missing field `method`"},
      {{{"method", "GET"}, {"headers", Json::array()}}, "missing field `url`"},
      {{{"method", "GET"}, {"url", "http://localhost/"}}, "missing field `headers`"},
      {{{"method", 1}, {"url", "http://localhost/"}, {"headers", Json::array()}},
       "invalid type: integer `1`, expected a string for field `method`"},
      {{{"method", "GET"}, {"url", "http://localhost/"}, {"headers", Json::array({Json::array({"a", "b", "c"})})}},
       "invalid length 3, expected a tuple of size 2 for field `headers`"},
      {{{"method", "GET"}, {"url", "http://localhost/"}, {"headers", Json::array()}, {"body", 5}},
       "invalid type: integer `5`, expected a string for field `body`"},
  };
  for (const auto& c : cases) {
    auto answer = fetch(c.request);
    ASSERT_FALSE(answer) << c.request.dump();
    // The prefix names the argument and the command, so the page can tell a malformed call from a
    // failed request.
    EXPECT_EQ(answer.error(), std::string("invalid args `request` for command `api_fetch`: ") + c.error);
  }
}

}  // namespace
