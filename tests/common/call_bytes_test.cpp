// The budget of what the page's calls hold: arguments refused past it, answers always counted,
// work that builds answers let go as the answers leave room.

#include "common/call_bytes.hpp"

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(CallBytes, ArgumentsPastTheLimitAreRefusedAndComeBackWhenTheirCallsEnd) {
  CallBytes budget(100, 100);
  auto first = budget.arguments();
  auto second = budget.arguments();
  EXPECT_TRUE(budget.grow(first, 60));
  EXPECT_FALSE(budget.grow(second, 41));  // refused whole: nothing of it is counted
  EXPECT_EQ(budget.arguments_held(), 60u);
  EXPECT_TRUE(budget.grow(second, 40));
  EXPECT_FALSE(budget.grow(second, 1));
  first.shrink_to(10);
  EXPECT_TRUE(budget.grow(second, 50));
  {
    auto moved = std::move(second);  // a share moved on is counted once, and given back once
    EXPECT_EQ(budget.arguments_held(), 100u);
  }
  EXPECT_EQ(budget.arguments_held(), 10u);
  first.release();
  first.release();
  EXPECT_EQ(budget.arguments_held(), 0u);
}

// Answers on their way never make a call's arguments fail, nor do arguments hold up the work
// that answers: that work may be what the calls holding them wait for.
TEST(CallBytes, AnswersAndArgumentsAreCountedApart) {
  CallBytes budget(100, 100);
  auto answer = budget.answer(150);  // counted whatever the room
  auto arguments = budget.arguments();
  EXPECT_TRUE(budget.grow(arguments, 100));
  bool went = false;
  budget.when_answers_leave(100, [&] { went = true; });
  EXPECT_FALSE(went);
  answer.shrink_to(1);
  EXPECT_FALSE(went);
  answer.release();
  EXPECT_TRUE(went);
  EXPECT_EQ(budget.answers_held(), 0u);
  EXPECT_EQ(budget.arguments_held(), 100u);
}

TEST(CallBytes, WorkWaitingForRoomGoesInTheOrderItCame) {
  CallBytes budget(100, 100);
  auto answer = budget.answer(90);
  std::vector<int> went;
  budget.when_answers_leave(50, [&] { went.push_back(1); });
  budget.when_answers_leave(5, [&] { went.push_back(2); });  // fits now, but comes behind the first
  EXPECT_TRUE(went.empty());
  answer.shrink_to(50);
  EXPECT_EQ(went, (std::vector<int>{1, 2}));
  budget.when_answers_leave(50, [&] { went.push_back(3); });  // room enough: at once
  EXPECT_EQ(went, (std::vector<int>{1, 2, 3}));
}

// Work that reads an answer in takes its room before it reads, in line with the work that waits
// for room, and gives up when told to or when its time runs out: room that comes after that
// goes back at once.
TEST(CallBytes, AReaderTakesItsRoomInLineOrGivesUp) {
  CallBytes budget(100, 100);
  auto others = budget.answer(90);
  std::atomic<bool> stop{false};
  const auto far = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  std::optional<CallBytes::Share> taken;
  std::thread reader([&] { taken = budget.wait_for_answer_room(50, stop, far); });
  auto until_waiting = [&](std::size_t n) {
    for (int i = 0; i < 6000 && budget.answers_waiting() != n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return budget.answers_waiting();
  };
  ASSERT_EQ(until_waiting(1), 1u);
  bool went = false;
  budget.when_answers_leave(5, [&] { went = true; });  // fits now, but comes behind the reader
  others.shrink_to(50);
  reader.join();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->size(), 50u);
  EXPECT_EQ(budget.answers_held(), 100u);
  EXPECT_FALSE(went);
  taken->release();
  EXPECT_TRUE(went);

  stop = true;
  EXPECT_FALSE(budget.wait_for_answer_room(60, stop, far));
  stop = false;
  EXPECT_FALSE(budget.wait_for_answer_room(60, stop, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
  EXPECT_EQ(budget.answers_waiting(), 2u);
  others.release();
  EXPECT_EQ(budget.answers_waiting(), 0u);
  EXPECT_EQ(budget.answers_held(), 0u);
}

}  // namespace
}  // namespace common
