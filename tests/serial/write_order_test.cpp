// Writes the page fires at one serial port without awaiting them reach the device in call
// order, through the dispatcher as the page's calls arrive.

#include <unistd.h>

#include <future>

#include <gtest/gtest.h>

#include "core/configuration.hpp"
#include "pty.hpp"
#include "serial/manager.hpp"
#include "write_order.hpp"

namespace serial {
namespace {

// Reads the far end of the cable until `count` bytes came or it fails.
std::string read_from(int master, std::size_t count) {
  std::string bytes;
  char buffer[4096];
  while (bytes.size() < count) {
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

TEST(SerialWriteOrder, UnawaitedWritesReachTheDeviceInCallOrder) {
  auto manager = std::make_shared<SerialManager>();
  auto app = shell::App::headless(core::build_configuration());
  app->manage(manager);
  std::vector<shell::Reply> replies;
  test_support::Pty pty;
  auto opened = test_support::answer_of(
      *app, "serial_open", fmt::format(R"({{"port": "{}", "baudRate": 115200, "dtr": true, "rts": false}})", pty.path),
      replies);
  ASSERT_TRUE(opened.ok) << opened.json;

  const test_support::NumberedWrites writes(1 << 20, 300);
  const std::string expected = writes.stream();
  auto received = std::async(std::launch::async, [&] { return read_from(pty.master, expected.size()); });
  test_support::send_unawaited(*app, writes.pieces, "serial_write", [&](const std::string& data) {
    return fmt::format(R"({{"id": {}, "data": "{}"}})", opened.json, data);
  }, replies);
  EXPECT_TRUE(received.get() == expected) << "the pieces arrived out of order";
  close_all(*manager);
}

}  // namespace
}  // namespace serial
