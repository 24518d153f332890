// Writes the page fires at one socket without awaiting them reach the peer in call order,
// through the dispatcher as the page's calls arrive.

#include <future>

#include <gtest/gtest.h>

#include "core/configuration.hpp"
#include "fixture.hpp"
#include "loopback.hpp"
#include "write_order.hpp"

namespace tcp {
namespace {

class WriteOrder : public test::TcpTest {
 protected:
  WriteOrder() { app->manage(manager); }
  // The application lets go of the manager first, so that the end can wait for the tasks alone.
  void TearDown() override {
    app.reset();
    TcpTest::TearDown();
  }

  std::unique_ptr<shell::App> app = shell::App::headless(core::build_configuration());
  std::vector<shell::Reply> replies;
};

TEST_F(WriteOrder, UnawaitedWritesReachThePeerInCallOrder) {
  test::Fd server = test::listening("127.0.0.1");
  auto connected = test_support::answer_of(
      *app, "tcp_connect", fmt::format(R"({{"host": "127.0.0.1", "port": {}, "timeoutMs": 10000}})", test::port_of(server.fd)),
      replies);
  ASSERT_TRUE(connected.ok) << connected.json;
  test::Fd peer(::accept(server.fd, nullptr, nullptr));

  const test_support::NumberedWrites writes(1 << 20, 300);
  const std::string expected = writes.stream();
  auto received = std::async(std::launch::async, [&] { return test::receive(peer.fd, expected.size()); });
  test_support::send_unawaited(*app, writes.pieces, "tcp_write", [&](const std::string& data) {
    return fmt::format(R"({{"id": {}, "data": "{}"}})", connected.json, data);
  }, replies);
  const auto bytes = received.get();
  EXPECT_TRUE(std::string(bytes.begin(), bytes.end()) == expected) << "the pieces arrived out of order";
}

}  // namespace
}  // namespace tcp
