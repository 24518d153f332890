// The budget of what the page's calls hold: arguments refused past it, answers always counted,
// work that builds answers let go as the answers leave room.

#include "common/call_bytes.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(CallBytes, ArgumentsPastTheLimitAreRefusedAndComeBackWhenTheirCallsEnd) {
  CallBytes budget(100);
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
  CallBytes budget(100);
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
  CallBytes budget(100);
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

}  // namespace
}  // namespace common
