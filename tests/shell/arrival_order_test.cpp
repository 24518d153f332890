#include "shell/arrival_order.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace shell {
namespace {

TEST(ArrivalOrder, RequestsGoOnInTheOrderTheyArrivedWhateverOrderTheyAreReadyIn) {
  ArrivalOrder order;
  std::vector<int> gone;
  const auto first = order.arrive();
  const auto second = order.arrive();
  const auto third = order.arrive();
  order.ready(third, [&] { gone.push_back(3); });
  order.ready(second, [&] { gone.push_back(2); });
  EXPECT_TRUE(gone.empty());  // the first is still being read
  order.ready(first, [&] { gone.push_back(1); });
  EXPECT_EQ(gone, (std::vector<int>{1, 2, 3}));
  const auto fourth = order.arrive();
  order.ready(fourth, [&] { gone.push_back(4); });
  EXPECT_EQ(gone, (std::vector<int>{1, 2, 3, 4}));
}

// A command that runs a nested main loop may ready the next request meanwhile: it still goes
// on after the command that was running, not inside it.
TEST(ArrivalOrder, ARequestReadiedWhileAnotherGoesOnWaitsForItsTurn) {
  ArrivalOrder order;
  std::vector<int> gone;
  const auto first = order.arrive();
  const auto second = order.arrive();
  order.ready(first, [&] {
    order.ready(second, [&] { gone.push_back(2); });
    gone.push_back(1);
  });
  EXPECT_EQ(gone, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace shell
