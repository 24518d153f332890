/*
 * Checks two receive-side steps of FX.25 separately: recognising a code by its 64-bit tag, and
 * finding the HDLC frame inside a block's data bytes. The second test builds bit streams with the
 * shared HDLC builder, joins them, packs them into bytes and compares what is extracted with the
 * frame as it was before its FCS was added.
 */
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "afsk_modem/fx25.hpp"
#include "frames.hpp"

namespace afsk_modem {
namespace {

TEST(Fx25, TagToleratesSixWrongBitsNotSeven) {
  for (const auto& code : fx25::kCodes) {
    std::uint64_t six = code.value, seven = code.value;
    // Steps of 9 hit bits 0, 9, up to 54, all different and inside the 64-bit tag, so exactly six
    // or seven bits end up wrong.
    for (int i = 0; i < 6; ++i) six ^= 1ull << (i * 9);
    for (int i = 0; i < 7; ++i) seven ^= 1ull << (i * 9);
    EXPECT_EQ(fx25::match_tag(code.value), &code);
    EXPECT_EQ(fx25::match_tag(six), &code) << code.text();
    EXPECT_EQ(fx25::match_tag(seven), nullptr) << code.text();
  }
  EXPECT_EQ(fx25::kCodes[0].text(), "RS(255,239)");
}

// Packs data bits, least significant bit first, into k bytes filled up with zeros.
std::vector<std::uint8_t> pack(const std::vector<std::uint8_t>& bits, std::size_t k) {
  std::vector<std::uint8_t> out(k, 0);
  // Bits past 8 * k are dropped without notice. Unused bytes stay zero, which can never form a
  // flag, so the fill cannot close a frame.
  for (std::size_t i = 0; i < bits.size() && i < 8 * k; ++i)
    if (bits[i]) out[i / 8] |= static_cast<std::uint8_t>(1 << (i % 8));
  return out;
}

TEST(Fx25, ExtractFrame) {
  const auto first = test::ui_frame("N0CALL>APRS:first frame");
  const auto second = test::ui_frame("N0CALL>APRS:second frame");
  const auto tiny = test::with_fcs({0x82, 0x84, 0x86});
  // The short-frame row relies on plain joining: the tiny frame has no closing flag of its own,
  // and the opening flag of `b` ends it.
  auto bits_of = [](std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> bits;
    for (const auto& p : parts) bits.insert(bits.end(), p.begin(), p.end());
    return bits;
  };
  const auto a = test::hdlc_bits(test::with_fcs(first), 2, 1);
  const auto b = test::hdlc_bits(test::with_fcs(second), 1, 1);
  auto bad = test::with_fcs(first);
  // Flipped after the FCS was added, so the two no longer agree.
  bad[5] ^= 1;
  const std::vector<std::uint8_t> seven_ones(7, 1);

  struct Case {
    const char* what;
    std::vector<std::uint8_t> bits;
    std::optional<std::vector<std::uint8_t>> frame;
  } cases[] = {
      {"two frames give the first", bits_of({a, b}), first},
      {"a short frame before a long one is skipped", bits_of({test::hdlc_bits(tiny, 1, 0), b}), second},
      {"a bad FCS", test::hdlc_bits(bad, 1, 1), std::nullopt},
      {"seven ones before the frame", bits_of({seven_ones, a}), std::nullopt},
      {"no closing flag", test::hdlc_bits(test::with_fcs(first), 1, 0), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(fx25::extract_frame(pack(c.bits, 239), 239), c.frame) << c.what;

  auto broken = a;
  // Two flags take bits 0 to 15 of `a`, so bits 40 to 46 lie in the frame's content, well before
  // its closing flag.
  for (int i = 0; i < 7; ++i) broken[40 + i] = 1;
  EXPECT_EQ(fx25::extract_frame(pack(broken, 239), 239), std::nullopt) << "seven ones inside";
}

}  // namespace
}  // namespace afsk_modem
