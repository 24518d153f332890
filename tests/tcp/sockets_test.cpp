// Connected sockets against loopback peers: connect failures and their texts, bytes both ways
// as Base64 events, closing, and a close that must not wait for a write stuck on a peer that
// stopped reading.

#include <sys/ioctl.h>

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "command_answer.hpp"
#include "common/base64.hpp"
#include "event_log.hpp"
#include "loopback.hpp"
#include "runtime/event.hpp"
#include "tcp/commands.hpp"
#include "tcp/connect.hpp"

namespace tcp {
namespace {

using test::Fd;
using test_support::run;

std::string b64(const std::vector<std::uint8_t>& bytes) { return common::base64_encode(bytes); }

std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return bytes;
}

class Sockets : public ::testing::Test {
 protected:
  // Connects to a loopback server and gives the socket id and the server's side of it.
  std::pair<std::uint32_t, Fd> connect_pair() {
    Fd server = test::listening("127.0.0.1");
    auto id = run(tcp_connect(manager, events.sink(), "127.0.0.1", test::port_of(server.fd), 10000));
    EXPECT_TRUE(id) << id.error();
    Fd peer(::accept(server.fd, nullptr, nullptr));
    return {id ? id->get<std::uint32_t>() : 0, std::move(peer)};
  }

  std::vector<test_support::SentEvent> closed_events(std::uint32_t id) { return events.of("tcp-closed", id); }
  bool wait_closed(std::uint32_t id) { return events.wait_for("tcp-closed", id); }

  // What a test leaves open ends as a page load would end it.
  void TearDown() override {
    stop_listening_all(*manager);
    close_all(*manager);
  }

  test_support::EventLog events;
  std::shared_ptr<TcpManager> manager = std::make_shared<TcpManager>();
};

TEST_F(Sockets, ConnectFailuresSayWhy) {
  test::Unanswering unanswering;
  const std::uint16_t refused = test::refusing_port("127.0.0.1");
  struct Case {
    std::string host;
    std::uint16_t port;
    std::uint64_t timeout_ms;
    std::string error;
    bool whole;  // else the error only begins so; the rest is the resolver's
  };
  const Case cases[] = {
      {"127.0.0.1", unanswering.port(), 0, "timed out after 0 ms", true},
      {"127.0.0.1", unanswering.port(), 200, "timed out after 200 ms", true},
      {"127.0.0.1", refused, 10000, "connection refused", true},
      // Brackets belong to URLs: the text goes to the resolver, which knows no such name.
      {"[::1]", refused, 10000, "could not resolve [::1]: failed to lookup address information: ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host + " " + std::to_string(c.timeout_ms));
    auto id = run(tcp_connect(manager, events.sink(), c.host, c.port, c.timeout_ms));
    ASSERT_FALSE(id);
    if (c.whole) {
      EXPECT_EQ(id.error(), c.error);
    } else {
      EXPECT_TRUE(id.error().starts_with(c.error)) << id.error();
    }
  }
  EXPECT_TRUE(events.all().empty()) << "a failed connect sends nothing";
}

TEST_F(Sockets, AnIpv6LiteralConnectsOverIpv6) {
  Fd server = test::listening("::1");
  auto id = run(tcp_connect(manager, events.sink(), "::1", test::port_of(server.fd), 10000));
  ASSERT_TRUE(id) << id.error();
  Fd peer(::accept(server.fd, nullptr, nullptr));
  EXPECT_GE(peer.fd, 0);
}

TEST_F(Sockets, Ipv4AddressesAreTriedFirstInTheResolversOrder) {
  using asio::ip::make_address;
  std::vector<asio::ip::tcp::endpoint> endpoints = {{make_address("::1"), 1},
                                                    {make_address("10.0.0.2"), 2},
                                                    {make_address("fe80::1"), 3},
                                                    {make_address("10.0.0.1"), 4}};
  ipv4_first(endpoints);
  std::vector<int> order;
  for (const auto& e : endpoints) order.push_back(e.port());
  EXPECT_EQ(order, (std::vector<int>{2, 4, 1, 3}));
}

TEST_F(Sockets, BytesGoBothWaysAndBigReadsArriveInOrderInPieces) {
  auto [id, peer] = connect_pair();
  ASSERT_TRUE(run(tcp_write(manager, id, b64({'p', 'i', 'n', 'g'}))));
  EXPECT_EQ(test::receive(peer.fd, 4), (std::vector<std::uint8_t>{'p', 'i', 'n', 'g'}));

  const auto big = pattern(20000);
  test::send_all(peer.fd, big);
  std::vector<std::uint8_t> got;
  ASSERT_TRUE(events.wait_until([&](const auto& all) {
    got.clear();
    for (const auto& e : all) {
      if (e.name != "tcp-data") continue;
      auto bytes = common::base64_decode(e.payload["data"].template get<std::string>());
      got.insert(got.end(), bytes->begin(), bytes->end());
    }
    return got.size() >= big.size();
  }));
  EXPECT_EQ(got, big);
  for (const auto& e : events.named("tcp-data")) {
    EXPECT_EQ(e.payload["id"], id);
    EXPECT_LE(common::base64_decode(e.payload["data"].get<std::string>())->size(), 8192u);
  }
}

TEST_F(Sockets, WritesCheckTheirDataFirstAndEmptyOnesSendNothing) {
  auto [id, peer] = connect_pair();
  struct Case {
    std::uint32_t id;
    std::string data;
    std::string error;  // empty: answers null
  };
  const Case cases[] = {
      {999, "not base64!", "invalid base64: "},
      {999, "", "socket 999 is not open"},
      {id, "", ""},
  };
  for (const auto& c : cases) test_support::expect_answer(run(tcp_write(manager, c.id, c.data)), c.error);
  int queued = -1;
  ASSERT_EQ(::ioctl(peer.fd, FIONREAD, &queued), 0);
  EXPECT_EQ(queued, 0);
}

TEST_F(Sockets, ClosingTwiceAnswersBothTimesAndReportsOnce) {
  auto [id, peer] = connect_pair();
  EXPECT_TRUE(run(tcp_close(manager, id)));
  EXPECT_TRUE(run(tcp_close(manager, id)));
  ASSERT_TRUE(wait_closed(id));
  EXPECT_EQ(test::receive(peer.fd, 1).size(), 0u) << "the peer sees the end";
  // Later events would come from the same reader task, which has ended with its one report.
  auto closed = closed_events(id);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_TRUE(closed[0].payload["error"].is_null());
}

TEST_F(Sockets, APeerThatClosesEndsTheSocket) {
  auto [id, peer] = connect_pair();
  peer = Fd();
  ASSERT_TRUE(wait_closed(id));
  EXPECT_TRUE(closed_events(id)[0].payload["error"].is_null());
  auto answer = run(tcp_write(manager, id, b64({1})));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), fmt::format("socket {} is not open", id));
}

TEST_F(Sockets, AResetIsReportedWithTheSystemsText) {
  auto [id, peer] = connect_pair();
  linger abort_on_close{1, 0};
  ::setsockopt(peer.fd, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
  peer = Fd();
  ASSERT_TRUE(wait_closed(id));
  EXPECT_EQ(closed_events(id)[0].payload["error"], "Connection reset by peer (os error 104)");
}

// A peer that stopped reading leaves a big write waiting for buffer space; closing the socket
// must not wait for it.
TEST_F(Sockets, CloseAnswersWhileAWriteIsStuck) {
  auto [id, peer] = connect_pair();
  auto write = std::make_shared<std::optional<common::Result<nlohmann::ordered_json>>>();
  auto write_done = std::make_shared<runtime::Event>();
  runtime::spawn([](auto manager, std::uint32_t id, auto write, auto done) -> runtime::Task<void> {
    std::string data = common::base64_encode(pattern(64 << 20));
    *write = co_await tcp_write(manager, id, std::move(data));
    done->set();
  }(manager, id, write, write_done));
  // The write has begun once the peer's side holds bytes; it cannot end while nobody reads.
  int queued = 0;
  while (queued == 0) {
    pollfd p{peer.fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, -1), 1);
    ASSERT_EQ(::ioctl(peer.fd, FIONREAD, &queued), 0);
  }
  EXPECT_TRUE(run(tcp_close(manager, id)));
  ASSERT_TRUE(wait_closed(id));
  ASSERT_TRUE(run([](auto done) -> runtime::Task<bool> {
    co_await done->wait();
    co_return true;
  }(write_done)));
  ASSERT_TRUE(write->has_value());
  ASSERT_FALSE(**write);
  EXPECT_TRUE((*write)->error().starts_with("write failed: ")) << (*write)->error();
}

TEST_F(Sockets, APageLoadClosesEverySocket) {
  auto [first, peer1] = connect_pair();
  auto [second, peer2] = connect_pair();
  EXPECT_EQ(close_all(*manager), 2u);
  ASSERT_TRUE(wait_closed(first) && wait_closed(second));
  EXPECT_TRUE(closed_events(first)[0].payload["error"].is_null());
  EXPECT_EQ(manager->generation(), 1u);
}

}  // namespace
}  // namespace tcp
