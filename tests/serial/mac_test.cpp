#include "serial/mac.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Mac, ReadsTheCommonFormsAndWritesOne) {
  struct Case {
    const char* text;
    const char* written;  // nullptr: no address
  };
  const Case cases[] = {
      {"aa:bb:cc:dd:ee:ff", "AA:BB:CC:DD:EE:FF"},
      {"AA-BB-CC-DD-EE-FF", "AA:BB:CC:DD:EE:FF"},
      {"AABBCCDDEEFF", "AA:BB:CC:DD:EE:FF"},
      {"  01:23:45:67:89:aB \n", "01:23:45:67:89:AB"},
      {"0-1:2345:67-89ab", "01:23:45:67:89:AB"},
      {"AA:BB:CC:DD:EE", nullptr},
      {"AA:BB:CC:DD:EE:FF:00", nullptr},
      {"AA BB CC DD EE FF", nullptr},
      {"GG:BB:CC:DD:EE:FF", nullptr},
      {"hello", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto address = serial::parse_mac(c.text);
    if (!c.written) {
      EXPECT_FALSE(address) << c.text;
      continue;
    }
    ASSERT_TRUE(address) << c.text;
    EXPECT_EQ(serial::format_mac(*address), c.written);
  }
}

}  // namespace
