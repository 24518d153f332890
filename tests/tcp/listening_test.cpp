// Listening ports against loopback peers: what a listen answers, both address families on one
// port, the sixteen places of a port, and closing a port.

#include <algorithm>

#include <gtest/gtest.h>

#include "command_answer.hpp"
#include "common/base64.hpp"
#include "event_log.hpp"
#include "loopback.hpp"
#include "tcp/commands.hpp"

namespace tcp {
namespace {

using test::Fd;
using test_support::run;

// Gives each test its own manager and event log, so ids, ports and event counts don't carry over
// from one test to the next.
class Listening : public ::testing::Test {
 protected:
  nlohmann::ordered_json listen_on(std::uint16_t port, bool network) {
    auto answer = run(tcp_listen(manager, events.sink(), port, network));
    // ASSERT_TRUE can't stand in a function that returns a value. A refused listen is recorded
    // here and an empty object returned, whose missing port then throws when a test converts it to
    // a number.
    EXPECT_TRUE(answer) << answer.error();
    return answer.value_or(nlohmann::ordered_json::object());
  }

  std::size_t count(const std::string& name) { return events.named(name).size(); }

  // Counts over the whole log and accepts more than `n`, so a test that has seen 16 events waits
  // for 17 to get one more.
  bool wait_count(const std::string& name, std::size_t n) {
    return events.wait_until([&](const auto& all) {
      return static_cast<std::size_t>(std::ranges::count_if(all, [&](const auto& e) { return e.name == name; })) >= n;
    });
  }

  // What a test leaves open ends as a page load would end it.
  void TearDown() override {
    stop_listening_all(*manager);
    close_all(*manager);
  }

  test_support::EventLog events;
  std::shared_ptr<TcpManager> manager = std::make_shared<TcpManager>();
};

TEST_F(Listening, PortZeroGetsOnePortForBothFamilies) {
  auto answer = listen_on(0, false);
  const std::uint16_t port = answer["port"];
  ASSERT_NE(port, 0);
  EXPECT_EQ(answer["addresses"],
            nlohmann::ordered_json::array({fmt::format("127.0.0.1:{}", port), fmt::format("[::1]:{}", port)}));
  EXPECT_EQ(answer.begin().key(), "id") << "id, port, addresses in this order";

  Fd v4 = test::connected("127.0.0.1", port);
  Fd v6 = test::connected("::1", port);
  ASSERT_TRUE(wait_count("tcp-accepted", 2));
  for (const auto& e : events.named("tcp-accepted")) EXPECT_EQ(e.payload["listener"], answer["id"]);
  std::vector<std::string> peers;
  for (const auto& e : events.named("tcp-accepted")) peers.push_back(e.payload["peer"]);
  // The two accepts may be logged in either order. Sorting puts the IPv4 peer first, because '1'
  // comes before '[' in ASCII.
  std::ranges::sort(peers);
  EXPECT_TRUE(peers[0].starts_with("127.0.0.1:")) << peers[0];
  EXPECT_TRUE(peers[1].starts_with("[::1]:")) << peers[1];
}

// IPv6's wildcard must not claim the IPv4 side too, or it could not bind beside IPv4's.
TEST_F(Listening, OnTheNetworkBothFamiliesListen) {
  auto answer = listen_on(0, true);
  const std::uint16_t port = answer["port"];
  ASSERT_EQ(answer["addresses"],
            nlohmann::ordered_json::array({fmt::format("0.0.0.0:{}", port), fmt::format("[::]:{}", port)}));
  Fd v6 = test::connected("::1", port);
  ASSERT_TRUE(wait_count("tcp-accepted", 1));
}

TEST_F(Listening, APortInUseIsRefusedWithTheAskedPort) {
  auto ours = listen_on(0, false);
  const std::uint16_t port = ours["port"];
  Fd theirs = test::listening("127.0.0.1");
  const std::uint16_t taken = test::port_of(theirs.fd);
  // A port held by this same manager and one held by a plain socket outside it must be refused
  // with the same words.
  for (std::uint16_t asked : {port, taken}) {
    auto answer = run(tcp_listen(manager, events.sink(), asked, false));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), fmt::format("port {} is in use by another program", asked));
  }
}

TEST_F(Listening, TheAcceptedAreAnnouncedBeforeTheirBytes) {
  auto answer = listen_on(0, false);
  Fd peer = test::connected("127.0.0.1", answer["port"]);
  test::send_all(peer.fd, {'h', 'i'});
  ASSERT_TRUE(wait_count("tcp-data", 1));
  auto all = events.all();
  // The wait above was for data alone, so an accept announced after its bytes would show up here
  // as a wrong first event.
  ASSERT_EQ(all[0].name, "tcp-accepted");
  const auto id = all[0].payload["id"];
  EXPECT_NE(id, answer["id"]);
  // "aGk=" is the Base64 of the two bytes "hi". The id must be the accepted socket's, which
  // differs from the listener's.
  EXPECT_EQ(all[1].payload, (nlohmann::ordered_json{{"id", id}, {"data", "aGk="}}));
  // Accepted sockets are written like connected ones.
  ASSERT_TRUE(run(tcp_write(manager, id, "aG8=")));
  EXPECT_EQ(test::receive(peer.fd, 2), (std::vector<std::uint8_t>{'h', 'o'}));
}

TEST_F(Listening, EventPayloadsKeepTheirKeyOrder) {
  auto answer = listen_on(0, false);
  {
    Fd peer = test::connected("127.0.0.1", answer["port"]);
    test::send_all(peer.fd, {'h', 'i'});
    // The data event has to be logged before the scope ends and closes the socket, so that all
    // three kinds of event are there to check.
    ASSERT_TRUE(wait_count("tcp-data", 1));
  }  // the peer hangs up
  ASSERT_TRUE(wait_count("tcp-closed", 1));
  struct Case {
    std::string event;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {"tcp-accepted", {"listener", "id", "peer"}},
      {"tcp-data", {"id", "data"}},
      {"tcp-closed", {"id", "error"}},
  };
  for (const auto& c : cases) {
    auto sent = events.named(c.event);
    ASSERT_FALSE(sent.empty()) << c.event;
    // Compares the keys as a sequence, so the right keys in another order fail too.
    EXPECT_EQ(test_support::keys_of(sent[0].payload), c.keys) << c.event;
  }
}

TEST_F(Listening, ASeventeenthPeerIsDroppedUntilAPlaceFrees) {
  auto answer = listen_on(0, false);
  const std::uint16_t port = answer["port"];
  std::vector<Fd> peers;
  for (int i = 0; i < 16; ++i) peers.push_back(test::connected("127.0.0.1", port));
  // A connect can succeed before the program accepts it, so all sixteen places are known to be
  // taken only once their events are in.
  ASSERT_TRUE(wait_count("tcp-accepted", 16));

  Fd seventeenth = test::connected("127.0.0.1", port);
  // The connect itself succeeds even with the port full; the drop shows as an end of stream, with
  // no byte received.
  EXPECT_EQ(test::receive(seventeenth.fd, 1).size(), 0u) << "closed at once";
  EXPECT_EQ(count("tcp-accepted"), 16u);

  // One of the sixteen closes by the page's hand; its place goes to the next peer.
  const auto first = events.named("tcp-accepted")[0].payload["id"];
  ASSERT_TRUE(run(tcp_close(manager, first)));
  // The next peer connects only after the close is logged; sooner, it could find all sixteen
  // places still taken.
  ASSERT_TRUE(wait_count("tcp-closed", 1));
  Fd next = test::connected("127.0.0.1", port);
  // Seventeen is the sixteen from the start plus this peer; the dropped one was never announced.
  ASSERT_TRUE(wait_count("tcp-accepted", 17));
}

TEST_F(Listening, UnlistenClosesThePortAndWhatItAccepted) {
  auto answer = listen_on(0, false);
  const std::uint16_t port = answer["port"];
  Fd peer = test::connected("127.0.0.1", port);
  ASSERT_TRUE(wait_count("tcp-accepted", 1));

  EXPECT_TRUE(run(tcp_unlisten(manager, answer["id"])));
  ASSERT_TRUE(wait_count("tcp-closed", 1));
  // A null error marks a close asked for on this side, as opposed to a failed connection.
  EXPECT_TRUE(events.named("tcp-closed")[0].payload["error"].is_null());
  EXPECT_EQ(test::receive(peer.fd, 1).size(), 0u);
  // Closed by the time it answers: the port opens again at once.
  auto again = listen_on(port, false);
  EXPECT_EQ(again["port"], port);
  EXPECT_TRUE(run(tcp_unlisten(manager, 4242))) << "an unknown id is no error";
}

TEST_F(Listening, APageLoadClosesPortsAndTheirSockets) {
  auto answer = listen_on(0, false);
  Fd peer = test::connected("127.0.0.1", answer["port"]);
  ASSERT_TRUE(wait_count("tcp-accepted", 1));
  // The accepted socket counts here and the port in the next call, one each. TearDown calls both
  // again later, when nothing of this test is left open.
  EXPECT_EQ(close_all(*manager), 1u);
  EXPECT_EQ(stop_listening_all(*manager), 1u);
  ASSERT_TRUE(wait_count("tcp-closed", 1));
  EXPECT_EQ(test::receive(peer.fd, 1).size(), 0u);
}

}  // namespace
}  // namespace tcp
