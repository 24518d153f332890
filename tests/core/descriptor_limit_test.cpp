#include "core/descriptor_limit.hpp"

#include <gtest/gtest.h>

namespace core {
namespace {

rlimit current() {
  rlimit limit{};
  EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  return limit;
}

// The session's usual start: a soft limit far below the hard one.
TEST(DescriptorLimit, TheSoftLimitGoesUpToTheHardOne) {
  rlimit limit = current();
  if (limit.rlim_max <= 64) GTEST_SKIP() << "the hard limit leaves no room below it: " << limit.rlim_max;
  limit.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);

  auto raised = raise_descriptor_limit();
  ASSERT_TRUE(raised) << raised.error();
  EXPECT_EQ(*raised, limit.rlim_max);
  EXPECT_EQ(current().rlim_cur, limit.rlim_max);

  // Already at the top: nothing to do, and no failure.
  auto again = raise_descriptor_limit();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, limit.rlim_max);
}

}  // namespace
}  // namespace core
