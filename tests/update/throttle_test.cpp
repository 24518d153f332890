#include "update/throttle.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using update::Throttle;

TEST(Throttle, FirstPieceAtOnceThenAtMostOnePerInterval) {
  const Throttle::Clock::time_point t0{1000s};
  struct Step {
    Throttle::Clock::duration at;  // since t0
    bool due;
  };
  const Step steps[] = {
      {0ms, true},                    // the first call always fires
      {100ms, false},                 // too soon after the last event
      {249ms, false}, {250ms, true},  // a whole interval after the last event
      {300ms, false},                 // counted from 250 ms, not from the first event
      {-5s, false},                   // a clock that went back counts as no time passed
      {499ms, false}, {500ms, true}, {10s, true},
  };
  Throttle throttle;
  for (const auto& step : steps) {
    EXPECT_EQ(throttle.due(t0 + step.at), step.due) << (step.at / 1ms) << " ms";
  }
}

TEST(Throttle, EveryIntervalIsItsOwn) {
  const Throttle::Clock::time_point t0{};
  Throttle throttle(1s);
  EXPECT_TRUE(throttle.due(t0));
  EXPECT_FALSE(throttle.due(t0 + 999ms));
  EXPECT_TRUE(throttle.due(t0 + 1s));
}

}  // namespace
