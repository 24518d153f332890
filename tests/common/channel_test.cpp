// The bounded queue between threads: room, the ends that go, and a receiver that gives up.

#include "common/channel.hpp"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace common {
namespace {

using namespace std::chrono_literals;

TEST(Channel, OffersNeverWaitAndTellWhyTheyFailed) {
  auto [tx, rx] = channel<int>(2);
  EXPECT_EQ(tx.offer(1), Offered::sent);
  EXPECT_EQ(tx.offer(2), Offered::sent);
  // The third value is refused and not queued: the receive below still gives 1, the oldest, and
  // only that makes room for 4.
  EXPECT_EQ(tx.offer(3), Offered::full);
  EXPECT_EQ(rx.receive(), 1);
  EXPECT_EQ(tx.offer(4), Offered::sent);
  rx.reset();
  // 2 and 4 fill the queue when the receiver goes, yet the answer is closed and not full, which
  // tells the sender that no later try can succeed.
  EXPECT_EQ(tx.offer(5), Offered::closed);
}

TEST(Channel, TheReceiverLearnsWhenTheLastSenderHasGone) {
  auto [tx, rx] = channel<int>(4);
  Sender<int> copy = tx;
  tx.offer(7);
  tx.reset();
  // The thread takes over the last sender by move. Were it copied, the one left in this scope
  // would keep the channel open and the second receive would have nothing to end its wait.
  std::thread last([copy = std::move(copy)]() mutable { copy.reset(); });
  EXPECT_EQ(rx.receive(), 7) << "what was queued is still received";
  EXPECT_EQ(rx.receive(), std::nullopt);
  last.join();
}

TEST(Channel, AReceiverThatGivesUpRefusesLaterValues) {
  auto [tx, rx] = channel<int>(1);
  EXPECT_EQ(rx.receive_or_give_up(std::chrono::steady_clock::now() + 1ms), std::nullopt);
  EXPECT_EQ(tx.offer(1), Offered::closed) << "nobody would ever take it";

  auto [tx2, rx2] = channel<int>(1);
  tx2.offer(2);
  // 2 is already queued, so the receive succeeds and the channel stays open, unlike the call above
  // that ran out of time.
  EXPECT_EQ(rx2.receive_or_give_up(std::chrono::steady_clock::now() + 1ms), 2);
  EXPECT_EQ(tx2.offer(3), Offered::sent) << "a receiver that got its value keeps receiving";
}

TEST(Channel, AShortWaitKeepsTheReceiverOpen) {
  auto [tx, rx] = channel<int>(1);
  EXPECT_EQ(rx.receive_within(1ms), std::nullopt);
  EXPECT_FALSE(rx.closed()) << "a sender is still there";
  EXPECT_EQ(tx.offer(1), Offered::sent) << "the receiver did not give up";
  tx.reset();
  EXPECT_FALSE(rx.closed()) << "a value is still queued";
  EXPECT_EQ(rx.receive_within(1ms), 1);
  EXPECT_TRUE(rx.closed());
}

TEST(Channel, TheReceiverSeesHowManyWait) {
  auto [tx, rx] = channel<int>(3);
  EXPECT_EQ(rx.queued(), 0u);
  tx.offer(1);
  tx.offer(2);
  EXPECT_EQ(rx.queued(), 2u);
  rx.receive();
  EXPECT_EQ(rx.queued(), 1u);
  rx.reset();
  EXPECT_EQ(rx.queued(), 0u) << "an end that gave up holds nothing";
}

}  // namespace
}  // namespace common
