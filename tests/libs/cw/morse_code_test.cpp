/*
 * Checks the Morse table and its two lookups, encode from symbol to code and decode back. One test
 * walks the whole table in both directions, the other tries symbols and codes at the edges of what
 * the table holds. A lookup that finds nothing gives an empty result.
 */
#include "cw/morse_code.hpp"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace cw {
namespace {

TEST(MorseCode, EveryEntryReadsBackExceptTheParenthesisThatSharesKn) {
  ASSERT_EQ(MorseCode::table().size(), 56u);
  std::set<std::string> codes;
  for (const auto& entry : MorseCode::table()) {
    EXPECT_EQ(MorseCode::encode(entry.symbol), entry.code) << entry.symbol;
    const auto back = MorseCode::decode(entry.code);
    ASSERT_TRUE(back) << entry.code;
    // Both symbols encode to -.--. but a code can decode to one only, and the prosign wins.
    if (entry.symbol == "(") {
      EXPECT_EQ(*back, "<KN>");
    } else {
      EXPECT_EQ(*back, entry.symbol);
    }
    codes.insert(std::string(entry.code));
  }
  EXPECT_EQ(codes.size(), 55u);  // "(" and "<KN>" share one code
}

TEST(MorseCode, LooksUpInUpperCaseAndRefusesWhatItLacks) {
  struct Case {
    const char* symbol;
    const char* code;  // nullptr: no code
  };
  const Case cases[] = {
      {"a", ".-"},         {"z", "--.."},      {"<sk>", "...-.-"}, {"<kn>", "-.--."},
      {"\u017F", "..."},  // long s upper-cases to S
      {"#", nullptr},      {"\u00E9", nullptr}, {"AB", nullptr},    {"", nullptr},
      {"<AR>", nullptr},
  };
  for (const auto& c : cases) {
    const auto code = MorseCode::encode(c.symbol);
    // A string_view must not be built from a null pointer, so missing codes take their own branch.
    if (c.code) {
      EXPECT_EQ(code, std::string_view(c.code)) << c.symbol;
    } else {
      EXPECT_FALSE(code) << c.symbol;
    }
  }
  EXPECT_FALSE(MorseCode::decode("........"));
  EXPECT_FALSE(MorseCode::decode(""));
}

}  // namespace
}  // namespace cw
