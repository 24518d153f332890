/*
 * Settles which texts parse_version accepts and how the parsed versions compare. The first test
 * covers the grammar and the split into parts, the second walks along an ascending list and
 * compares neighbours.
 */
#include "update/version.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Version, ParsesOnlySemanticVersions) {
  struct Case {
    const char* text;
    bool valid;
  };
  // 18446744073709551615 is 2^64 - 1, the largest number a 64-bit part can hold, so one more must
  // be refused and not wrap round to 0. A leading zero is refused in 01.2.3 and in the numeric
  // pre-release part 01, but allowed in a part with a letter (0a) and in the build (007).
  const Case cases[] = {
      {"1.2.3", true},
      {"  v1.2.3\n", true},
      {"vvv1.2.3", true},
      {"1.0.0-alpha.1+build.007", true},
      {"1.0.0-x-y.0a", true},
      {"18446744073709551615.0.0", true},
      {"V1.2.3", false},
      {"1.2", false},
      {"1.2.3.4", false},
      {"01.2.3", false},
      {"1.2.3-01", false},
      {"1.2.3-", false},
      {"1.2.3+", false},
      {"1.2.3-a..b", false},
      {"1.2.3-ä", false},
      {"18446744073709551616.0.0", false},
      {"", false},
      {"-1.2.3", false},
  };
  for (const auto& c : cases) EXPECT_EQ(update::parse_version(c.text).has_value(), c.valid) << c.text;
  auto v = *update::parse_version(" v1.4.0-rc.2+linux.007 ");
  EXPECT_EQ(v.major, 1u);
  EXPECT_EQ(v.minor, 4u);
  EXPECT_EQ(v.patch, 0u);
  EXPECT_EQ(v.pre_release, (std::vector<std::string>{"rc", "2"}));
  EXPECT_EQ(v.build, (std::vector<std::string>{"linux", "007"}));
}

TEST(Version, OrdersByPrecedenceThenBuild) {
  // Each is ordered strictly below the next.
  const char* ascending[] = {
      "1.0.0-alpha",      "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",       "1.0.0-beta.2", "1.0.0-beta.11",
      "1.0.0-rc.1",       "1.0.0",         "1.0.0+1",           "1.0.0+01",         "1.0.0+2",      "1.0.0+a",
      "1.0.1",            "1.2.0",         "1.10.0",            "2.0.0",
  };
  // Numeric parts compare as numbers, so beta.2 comes before beta.11. The build breaks ties, and
  // there +1 and +01 have the same value yet must still differ.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto lower = *update::parse_version(ascending[i]);
    auto higher = *update::parse_version(ascending[i + 1]);
    EXPECT_LT(lower, higher) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_NE(lower, higher);
  }
  EXPECT_EQ(*update::parse_version("v1.4.0"), *update::parse_version("1.4.0"));
  // Equality takes in the build as well, in step with the order above.
  EXPECT_NE(*update::parse_version("1.4.0+b"), *update::parse_version("1.4.0"));
}

}  // namespace
