/*
 * Checks that normalize_uuid turns the accepted spellings into one lower-case, hyphenated form and
 * refuses the others with an error that quotes the input unchanged.
 */
#include "ble/uuid.hpp"

#include <gtest/gtest.h>

namespace {

TEST(NormalizeUuid, ReadsEveryFormThePageMaySendAndRefusesTheRest) {
  struct Case {
    const char* text;
    const char* canonical;  // nullptr: refused
  };
  // Blanks are dropped outside the braces but not inside, so "{ 180d }" fails. Hyphens must stand
  // in their places: "6e40000-1b5a3-..." has all 32 digits and is still refused.
  const Case cases[] = {
      {"180D", "0000180d-0000-1000-8000-00805f9b34fb"},
      {"2A37BEEF", "2a37beef-0000-1000-8000-00805f9b34fb"},
      {" {6E400001-B5A3-F393-E0A9-E50E24DCCA9E}", "6e400001-b5a3-f393-e0a9-e50e24dcca9e"},
      {"{6E400001-B5A3-F393-E0A9-E50E24DCCA9E}\t ", "6e400001-b5a3-f393-e0a9-e50e24dcca9e"},
      {"6E400001B5A3F393E0A9E50E24DCCA9E", "6e400001-b5a3-f393-e0a9-e50e24dcca9e"},
      {"{{180d}}", "0000180d-0000-1000-8000-00805f9b34fb"},
      {"0x180D", nullptr},
      {"{ 180d }", nullptr},
      {"6e40000-1b5a3-f393-e0a9-e50e24dcca9e", nullptr},
      {"6e400001-b5a3-f393-e0a9-e50e24dcca9", nullptr},
      {"180g", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto result = ble::normalize_uuid(c.text);
    // ASSERT, because reading the value of a failed result on the next line would be undefined.
    if (c.canonical) {
      ASSERT_TRUE(result) << c.text << ": " << result.error();
      EXPECT_EQ(*result, c.canonical) << c.text;
    } else {
      ASSERT_FALSE(result) << c.text;
      EXPECT_EQ(result.error(), "'" + std::string(c.text) + "' is not a Bluetooth UUID");
    }
  }
}

}  // namespace
