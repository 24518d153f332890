/*
 * Checks the frame checksum and the AX.25 plausibility test on byte vectors, with no bit stream
 * involved. Bad cases come from altering frames made by the shared builders, or from putting
 * address fields together by hand, and one table pairs each with its verdict.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "afsk_modem/ax25_sanity.hpp"
#include "afsk_modem/fcs.hpp"
#include "frames.hpp"

namespace afsk_modem {
namespace {

TEST(Fcs, CheckValueAndResidue) {
  const std::string text = "123456789";
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  EXPECT_EQ(fcs::compute(bytes), 0x906E);  // the CRC-16/X.25 check value

  auto framed = test::with_fcs(test::ui_frame("N0CALL>APRS:hello"));
  EXPECT_TRUE(fcs::check(framed));
  std::uint16_t reg = fcs::kInitial;
  // Running the register on through the two appended FCS bytes, low byte first, must end on one
  // constant whatever the frame holds.
  for (auto b : framed) reg = fcs::update(reg, b);
  EXPECT_EQ(reg, fcs::kGoodResidue);
  framed[3] ^= 0x10;
  EXPECT_FALSE(fcs::check(framed));
}

TEST(Ax25Sanity, Cases) {
  // The vector is taken by value, so each row edits its own copy and `good` stays intact for the
  // next.
  auto with = [](std::vector<std::uint8_t> bytes, std::size_t at, std::uint8_t value) {
    bytes[at] = value;
    return bytes;
  };
  const auto good = test::ui_frame("N0CALL-7>APRS,WIDE1-1,WIDE2-2:hello");
  auto single = test::ui_frame("N0CALL>APRS:hello");
  single[6] |= 1;  // the first field ends the address
  std::vector<std::uint8_t> ten;
  for (int i = 0; i < 10; ++i) test::put_address(ten, "AB" + std::to_string(i), false);
  ten.push_back(0x03);
  auto ten_ended = ten;
  // Ten 7-byte fields fill bytes 0 to 69, so byte 69 is the tenth field's last, whose bit 0 ends
  // the address.
  ten_ended[69] |= 1;
  auto address_only = test::ui_frame("N0CALL>APRS:");
  address_only.resize(14);

  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    bool valid;
  } cases[] = {
      {"a UI frame with digipeaters", good, true},
      {"fewer than 15 bytes", std::vector<std::uint8_t>(good.begin(), good.begin() + 14), false},
      {"one address field", single, false},
      {"lower-case letter", with(good, 0, 'n' << 1), false},
      {"callsign byte with bit 0 set", with(good, 1, ('0' << 1) | 1), false},
      {"punctuation", with(good, 2, '!' << 1), false},
      {"six spaces", [&] {
         auto b = good;
         // Bytes 7 to 12 are the second field's callsign, and 0x40 is a space (0x20) shifted left
         // by one.
         for (int i = 7; i < 13; ++i) b[i] = 0x40;
         return b;
       }(), false},
      {"nothing after the address", address_only, false},
      {"ten fields, none marked last", ten, false},
      {"ten fields, the tenth marked last", ten_ended, true},
  };
  for (const auto& c : cases) EXPECT_EQ(ax25_sanity::looks_valid(c.bytes), c.valid) << c.what;
}

}  // namespace
}  // namespace afsk_modem
