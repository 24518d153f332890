// The registry's rules on its own: the page generation, the places of a listening port, ids.

#include "tcp/manager.hpp"

#include <gtest/gtest.h>

namespace tcp {
namespace {

// Stands for a connection and counts how often it was hung up. `listener` is the id of the port
// that accepted it; nullopt marks a connection of the page's own, which stop_listening_all leaves
// alone.
class CountingSocket final : public Socket {
 public:
  explicit CountingSocket(std::optional<std::uint32_t> listener) : Socket(listener) {}
  void hang_up() override { ++hang_ups; }
  int hang_ups = 0;
};

// `ended` finishes at once, so whoever awaits it goes straight on without an accept loop behind
// it.
class CountingListener final : public Listener {
 public:
  void stop() override { ++stops; }
  runtime::Task<void> ended() override { co_return; }
  int stops = 0;
};

TEST(TcpManager, WhatStartedBeforeAPageLoadDoesNotRegisterAfterIt) {
  TcpManager manager;
  const auto snapshot = manager.generation();
  EXPECT_EQ(manager.add_socket(snapshot, 1, std::make_shared<CountingSocket>(std::nullopt)),
            TcpManager::Admission::Added);
  // Hands over the one registered socket and moves the generation on, which makes `snapshot` stale
  // for the calls below.
  EXPECT_EQ(manager.new_page().size(), 1u);
  EXPECT_EQ(manager.add_socket(snapshot, 2, std::make_shared<CountingSocket>(std::nullopt)),
            TcpManager::Admission::PageChanged);
  EXPECT_FALSE(manager.add_listener(snapshot, 3, std::make_shared<CountingListener>()));
  EXPECT_EQ(manager.socket(2), nullptr);
  EXPECT_EQ(manager.take_listener(3), nullptr);
  // A current generation is admitted again, so the refusals above came from the old snapshot
  // alone.
  EXPECT_TRUE(manager.add_listener(manager.generation(), 4, std::make_shared<CountingListener>()));
}

TEST(TcpManager, APortHasSixteenPlacesAndAStoppedPortNone) {
  TcpManager manager;
  std::atomic<bool> stopped{false};
  for (std::uint32_t id = 1; id <= 16; ++id) {
    // Ids 1 to 16 all name port 7 and fill its places; 17 is then turned away.
    ASSERT_EQ(manager.add_socket(0, id, std::make_shared<CountingSocket>(7), &stopped), TcpManager::Admission::Added);
  }
  EXPECT_EQ(manager.add_socket(0, 17, std::make_shared<CountingSocket>(7), &stopped), TcpManager::Admission::PortFull);
  // Other ports and the page's own connections have places of their own.
  EXPECT_EQ(manager.add_socket(0, 18, std::make_shared<CountingSocket>(8)), TcpManager::Admission::Added);
  EXPECT_EQ(manager.add_socket(0, 19, std::make_shared<CountingSocket>(std::nullopt)), TcpManager::Admission::Added);
  // With 3 gone the port holds fifteen sockets, so 20 takes the sixteenth place.
  manager.take_socket(3);
  EXPECT_EQ(manager.add_socket(0, 20, std::make_shared<CountingSocket>(7), &stopped), TcpManager::Admission::Added);
  stopped = true;
  // Frees a place first, so that the refusal of 21 comes from `stopped` and not from a full port.
  manager.take_socket(4);
  EXPECT_EQ(manager.add_socket(0, 21, std::make_shared<CountingSocket>(7), &stopped),
            TcpManager::Admission::PageChanged);
}

TEST(TcpManager, APageLoadStopsPortsAndHangsUpWhatTheyAccepted) {
  TcpManager manager;
  auto own = std::make_shared<CountingSocket>(std::nullopt);
  auto accepted = std::make_shared<CountingSocket>(5);
  auto port = std::make_shared<CountingListener>();
  manager.add_socket(0, 1, own);
  manager.add_socket(0, 2, accepted);
  manager.add_listener(0, 5, port);
  EXPECT_EQ(stop_listening_all(manager), 1u);
  EXPECT_EQ(port->stops, 1);
  EXPECT_EQ(accepted->hang_ups, 1);
  EXPECT_EQ(own->hang_ups, 0);
  EXPECT_EQ(manager.socket(1), own);
  // The accepted socket left the registry together with its port, so the page's own connection is
  // the one counted here.
  EXPECT_EQ(close_all(manager), 1u);
  EXPECT_EQ(own->hang_ups, 1);
}

TEST(TcpManager, OneIdCounterForEveryKind) {
  TcpManager manager;
  EXPECT_EQ(manager.next_id(), 1u);
  EXPECT_EQ(manager.next_id(), 2u);
}

}  // namespace
}  // namespace tcp
