// udev's encoded names, hexadecimal ids and MODALIAS texts, as the port list reads them.

#include "serial/udev_values.hpp"

#include <gtest/gtest.h>

namespace serial {
namespace {

// One bad escape anywhere makes the whole text fail, so bad\q gives nothing instead of the part
// before it.
TEST(UdevValues, UnescapeUndoesUdevAndCommonEscapesOnly) {
  struct Case {
    const char* text;
    std::optional<std::string> plain;  // nothing: does not decode
  };
  // The octal row passes its length, 5, because a string built from the bare literal would stop at
  // the NUL and lose the c.
  const Case cases[] = {
      {R"(Silicon\x20Labs)", "Silicon Labs"},
      {R"(\x41\x6a)", "Aj"},
      {R"(caf\xe9)", "caf\xC3\xA9"},               // the character of that code, as UTF-8
      {R"(a\101b\0c)", std::string("aAb\0c", 5)},  // octal, one to three digits
      {R"(\u00e9\u{1F600})", "\xC3\xA9\xF0\x9F\x98\x80"},
      {R"(\n\t\r\b\f\v\\\"\'\/)", "\n\t\r\b\f\v\\\"'/"},
      {"no escapes_here", "no escapes_here"},
      {R"(bad\q)", std::nullopt},
      {R"(short\x2)", std::nullopt},
      {R"(trailing\)", std::nullopt},
      {R"(\uD800)", std::nullopt},  // a surrogate is no character
      {R"(\u{110000})", std::nullopt},
      {R"(\u{})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(unescape(c.text), c.plain) << c.text;
}

TEST(UdevValues, EncodedNameWinsAndUnderscoresBecomeSpaces) {
  struct Case {
    const char* name;
    std::optional<std::string_view> encoded, plain;
    std::optional<std::string> value;
  };
  // Silicon\qLabs does not decode, so the plain name takes over. The last row has no plain name to
  // fall back on and gives nothing.
  const Case cases[] = {
      {"encoded", R"(Silicon\x20Labs)", "Other_Name", "Silicon Labs"},
      {"plain", std::nullopt, "Silicon_Labs", "Silicon Labs"},
      {"encoded that does not decode", R"(Silicon\qLabs)", "Silicon_Labs", "Silicon Labs"},
      {"underscores of the encoded form too", R"(USB_Serial\x20Port)", std::nullopt, "USB Serial Port"},
      {"neither", std::nullopt, std::nullopt, std::nullopt},
      {"only a bad encoded form", R"(\q)", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(encoded_or_plain(c.encoded, c.plain), c.value) << c.name;
}

TEST(UdevValues, HexIds) {
  struct Case {
    const char* text;
    std::optional<std::uint16_t> value;
  };
  // The value has to fit 16 bits, however many digits spell it: 00000403 is 4 * 256 + 3 = 1027,
  // while 10000 is 65536, one past the largest. A leading plus is accepted, but a minus, a 0x
  // prefix or a space is refused.
  const Case cases[] = {
      {"0403", 1027},           {"6001", 24577},         {"ea60", 0xEA60},       {"EA60", 0xEA60},
      {"+1a86", 0x1A86},        {"00000403", 1027},      {"ffff", 0xFFFF},       {"10000", std::nullopt},
      {"", std::nullopt},       {"+", std::nullopt},     {"04zz", std::nullopt}, {"-403", std::nullopt},
      {"0x0403", std::nullopt}, {" 0403", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(hex_u16(c.text), c.value) << c.text;
}

TEST(UdevValues, ModaliasIds) {
  struct Case {
    const char* text;
    bool found;
    // Rows that find nothing leave these at zero, and the loop goes on before comparing them.
    std::uint16_t vendor = 0, product = 0;
  };
  // Both ids are four hexadecimal digits in either case: v1A86 is 6790 and p7523 is 29987. Text
  // before "usb:v" does no harm, but p60 is too short and the G in 04Gp6001 is no digit, so those
  // give no ids at all.
  const Case cases[] = {
      {"usb:v1A86p7523d0264dcFFdsc00dp00icFFisc01ip02in00", true, 6790, 29987},
      {"usb:v0403p6001d0600", true, 1027, 24577},
      {"usb:v0403x6001p6015", true, 1027, 0x6015},  // the first "p" after the vendor
      {"xxusb:vabcdpEF01", true, 0xABCD, 0xEF01},
      {"pci:v00008086d0000A13D", false},
      {"usb:v04Gp6001", false},
      {"usb:v0403", false},
      {"usb:v0403p60", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto ids = modalias_ids(c.text);
    ASSERT_EQ(ids.has_value(), c.found) << c.text;
    if (!ids) continue;
    EXPECT_EQ(ids->vendor, c.vendor) << c.text;
    EXPECT_EQ(ids->product, c.product) << c.text;
  }
}

}  // namespace
}  // namespace serial
