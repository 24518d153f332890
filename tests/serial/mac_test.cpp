#include "serial/mac.hpp"

#include <gtest/gtest.h>

namespace serial {
namespace {

TEST(Mac, ReadsAnyCommonFormAndWritesOne) {
  struct Case {
    const char* text;
    const char* written;  // nullptr: not an address
  };
  const Case cases[] = {
      {"00:1A:7D:DA:71:13", "00:1A:7D:DA:71:13"},
      {"00:1a:7d:da:71:13", "00:1A:7D:DA:71:13"},
      {"00-1A-7D-DA-71-13", "00:1A:7D:DA:71:13"},
      {"001A7DDA7113", "00:1A:7D:DA:71:13"},
      {"  00:1a:7d:da:71:13\n", "00:1A:7D:DA:71:13"},  // a sysfs file's line
      {"0:01A:7D-DA::7113", "00:1A:7D:DA:71:13"},      // separators are dropped wherever they stand
      {"00:1A:7D:DA:71", nullptr},
      {"00:1A:7D:DA:71:13:00", nullptr},
      {"00:1A:7D:DA:71:1G", nullptr},
      {"00 1A 7D DA 71 13", nullptr},  // inner white space is not a separator
      {"+0:1A:7D:DA:71:13", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto mac = parse_mac(c.text);
    if (!c.written) {
      EXPECT_FALSE(mac) << c.text;
      continue;
    }
    ASSERT_TRUE(mac) << c.text;
    EXPECT_EQ(format_mac(*mac), c.written) << c.text;
  }
  EXPECT_EQ(format_mac(Mac{0xAB, 0x01, 0, 0xFF, 0x10, 0x0C}), "AB:01:00:FF:10:0C");
}

}  // namespace
}  // namespace serial
