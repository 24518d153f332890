#pragma once
// What the connected-socket and listening-port tests share: a manager, the events its tasks
// send, and an end that waits for every task the test started.

#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "event_log.hpp"
#include "tcp/manager.hpp"

namespace tcp::test {

class TcpTest : public ::testing::Test {
 protected:
  // What a test leaves open ends as a page load would end it. The accept and read loops then
  // end on their own, and each lets go of the manager as it ends; waiting for that keeps a loop
  // from running on into the next test, or into the process's exit, where the statics it
  // reaches (Asio's error categories) are already destroyed.
  void TearDown() override {
    stop_listening_all(*manager);
    close_all(*manager);
    // A minute is only a guard against a hung test, never a deadline a working build comes near.
    const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (manager.use_count() > 1 && std::chrono::steady_clock::now() < guard) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(manager.use_count(), 1) << "a task of the test still holds the manager";
  }

  test_support::EventLog events;
  std::shared_ptr<TcpManager> manager = std::make_shared<TcpManager>();
};

}  // namespace tcp::test
