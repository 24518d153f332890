#include "shell/arrival_order.hpp"

#include <gtest/gtest.h>

#include <string>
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

// A group waits only for its own: a call still being read holds up the calls of its group that
// came after it, not those of another, and groups that come again start afresh.
TEST(ArrivalOrder, OnlyTheCallsOfOneGroupWaitForEachOther) {
  ArrivalOrder order;
  std::vector<std::string> gone;
  const auto large = order.arrive("db");
  const auto small = order.arrive("db");
  const auto other = order.arrive("bundle");
  order.ready(small, [&] { gone.push_back("db small"); });
  order.ready(other, [&] { gone.push_back("bundle"); });
  EXPECT_EQ(gone, (std::vector<std::string>{"bundle"}));
  order.ready(large, [&] { gone.push_back("db large"); });
  EXPECT_EQ(gone, (std::vector<std::string>{"bundle", "db large", "db small"}));
  const auto again = order.arrive("bundle");
  const auto later = order.arrive("bundle");
  order.ready(later, [&] { gone.push_back("bundle later"); });
  order.ready(again, [&] { gone.push_back("bundle again"); });
  EXPECT_EQ(gone.back(), "bundle later");
  EXPECT_EQ(gone.size(), 5u);
}

// Within a group split by keys (the databases, by name), a request waits only for the earlier
// ones of its own key, and for those whose key is not known, which wait for every earlier one.
TEST(ArrivalOrder, KeysSplitAGroupAndARequestWithoutOneWaitsForAll) {
  ArrivalOrder order;
  std::vector<std::string> gone;
  const auto large_a = order.arrive("db", "a");
  const auto small_b = order.arrive("db", "b");
  const auto small_a = order.arrive("db", "a");
  const auto unknown = order.arrive("db");
  const auto after = order.arrive("db", "c");
  order.ready(after, [&] { gone.push_back("c after"); });
  order.ready(unknown, [&] { gone.push_back("unknown"); });
  order.ready(small_a, [&] { gone.push_back("a small"); });
  order.ready(small_b, [&] { gone.push_back("b small"); });
  EXPECT_EQ(gone, (std::vector<std::string>{"b small"}));
  order.ready(large_a, [&] { gone.push_back("a large"); });
  EXPECT_EQ(gone, (std::vector<std::string>{"b small", "a large", "a small", "unknown", "c after"}));
}

}  // namespace
}  // namespace shell
