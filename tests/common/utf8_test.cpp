/*
 * Checks UTF-8 validation, repair, trimming and encoding against tables of bytes. Validation and
 * repair are tested together on the same input, because each can vouch for the other: for these
 * cases the bytes are valid exactly when repair leaves them unchanged. The encoder's output is
 * passed through the validator as well.
 */
#include "common/utf8.hpp"

#include <gtest/gtest.h>

namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";

TEST(Utf8, ValidityAndLossyConversionAgree) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string lossy;  // each maximal invalid sequence is one U+FFFD
  };
  const std::string r = kReplacement;
  // E2 82 begins a proper three-byte form, so the two bytes become one replacement. C0 can begin
  // nothing, A0 cannot follow ED and 90 cannot follow F4, so in those rows each byte is replaced
  // on its own.
  const Case cases[] = {
      {"empty", "", ""},
      {"ASCII", "abc", "abc"},
      {"two to four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"stray byte", std::string("a\xFF") + "b", "a" + r + "b"},
      {"lone continuation", "\x80", r},
      {"truncated three-byte form", std::string("\xE2\x82") + "A", r + "A"},
      {"truncated four-byte form at the end", "x\xF0\x9F\x98", "x" + r},
      {"overlong NUL", "\xC0\x80", r + r},
      {"surrogate", "\xED\xA0\x80", r + r + r},
      {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(common::is_utf8(c.bytes), c.bytes == c.lossy) << c.name;
    EXPECT_EQ(common::lossy_utf8(c.bytes), c.lossy) << c.name;
    EXPECT_TRUE(common::is_utf8(common::lossy_utf8(c.bytes))) << c.name;
  }
}

TEST(Utf8, TrimRemovesUnicodeWhiteSpaceOnly) {
  struct Case {
    const char* text;
    const char* trimmed;
  };
  const Case cases[] = {
      {"  key \n", "key"},
      {"\xE3\x80\x80key\xC2\xA0", "key"},  // ideographic and no-break spaces
      {"a b", "a b"},
      {" \t\r\n", ""},
      {" \xFF ", "\xFF"},                      // bytes that are not UTF-8 count as text
      {"\xE2\x80\x8Bkey", "\xE2\x80\x8Bkey"},  // a zero-width space is no white space
  };
  for (const auto& c : cases) EXPECT_EQ(common::trim_white_space(c.text), c.trimmed) << c.text;
}

TEST(Utf8, AppendWritesEachCodePointInItsShortestForm) {
  struct Case {
    char32_t code;
    const char* bytes;
  };
  // The codes sit around the steps in length: 7F takes one byte and 80 two, 7FF two and 800 three,
  // 10000 four; 10FFFF is the last code point.
  const Case cases[] = {
      {U'A', "A"},         {0x7F, "\x7F"},         {0x80, "\xC2\x80"},         {0xE9, "\xC3\xA9"},
      {0x7FF, "\xDF\xBF"}, {0x800, "\xE0\xA0\x80"}, {0xFFFD, "\xEF\xBF\xBD"}, {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    // The leading x shows that text already in the string is kept.
    std::string out = "x";
    common::append_utf8(out, c.code);
    EXPECT_EQ(out, std::string("x") + c.bytes) << static_cast<unsigned>(c.code);
    EXPECT_TRUE(common::is_utf8(out));
  }
}

}  // namespace
