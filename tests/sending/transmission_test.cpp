// A transmission's thread: its stop flag, when it counts as finished, the slot that keeps it,
// and a page load's wait for it, which is bounded whatever the thread does.

#include <chrono>

#include <gtest/gtest.h>

#include "gate.hpp"
#include "sending/transmission.hpp"

namespace sending {
namespace {

using namespace std::chrono_literals;

using test_support::Gate;

TEST(Transmission, FinishedOnceItsWorkHasReturned) {
  auto gate = std::make_shared<Gate>();
  auto t = Transmission::start("test-send", [gate](auto) { gate->pass(); });
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->finished());
  gate->let_through();
  EXPECT_TRUE(t->stop_and_join(60s));
  EXPECT_TRUE(t->finished());
}

TEST(Transmission, AStopIsSeenByTheWorkAndAPageLoadWaitsForIt) {
  TransmissionSlot slot;
  EXPECT_FALSE(slot.sending());
  auto t = Transmission::start("test-send", [](std::shared_ptr<const std::atomic<bool>> stop) {
    while (!*stop) std::this_thread::sleep_for(1ms);
  });
  ASSERT_TRUE(t);
  slot.put(std::move(*t));
  EXPECT_TRUE(slot.sending());
  slot.stop_and_wait(60s);
  EXPECT_FALSE(slot.sending()) << "taken out";
}

TEST(Transmission, APageLoadWaitsOnlySoLongForAThreadThatDoesNotEnd) {
  auto gate = std::make_shared<Gate>();
  auto ended = std::make_shared<Gate>();
  auto t = Transmission::start("test-send", [gate, ended](auto) {
    gate->pass();  // deaf to the stop until the test lets it go
    ended->let_through();
  });
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->stop_and_join(20ms));
  // It went on alone and ends by itself.
  gate->let_through();
  ended->pass();
}

TEST(Transmission, ANewTransmissionReplacesAFinishedOne) {
  TransmissionSlot slot;
  auto first = Transmission::start("test-send", [](auto) {});
  ASSERT_TRUE(first);
  first->stop_and_join(60s);
  slot.put(std::move(*first));
  EXPECT_FALSE(slot.sending()) << "a finished transmission in the slot is not sending";
  auto gate = std::make_shared<Gate>();
  auto second = Transmission::start("test-send", [gate](auto) { gate->pass(); });
  ASSERT_TRUE(second);
  slot.put(std::move(*second));
  EXPECT_TRUE(slot.sending());
  gate->let_through();
  slot.stop_and_wait(60s);
}

}  // namespace
}  // namespace sending
