// Our own receiver hears every frame of our own bursts, plain and FX.25, at both speeds. In
// FX.25 bursts each frame is garbled on the air, so only Reed-Solomon brings it back.

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "afsk_modem/hdlc_encoder.hpp"
#include "afsk_modem/modulator.hpp"
#include "afsk_modem/receiver.hpp"
#include "afsk_modem/tnc2.hpp"
#include "afsk_modem/tnc2_parse.hpp"
#include "on_air.hpp"

namespace afsk_modem {
namespace {

const std::vector<std::string> kMessages = {
    "N0CALL-1>APDW16,WIDE1-1:!4237.14N/07120.83W#first test frame",
    "K1ABC>APRS,WIDE2-2*:>status with some length to it, 0123456789 \xc0\xdb~~~",
    "VE3XYZ-9>APK102:`c51l[>/]\"4(}=",
};

TEST(TransmitRoundTrip, ReceiverHearsEveryFrame) {
  const auto frames = test::frames_of(kMessages);
  const test::Burst cases[] = {
      {&kVhf1200, 48000, 0}, {&kVhf1200, 44100, 0}, {&kVhf1200, 22050, 16}, {&kVhf1200, 48000, 32},
      {&kVhf1200, 44100, 64}, {&kHf300, 48000, 0},  {&kHf300, 44100, 16},   {&kHf300, 48000, 64},
  };
  for (const auto& c : cases) {
    auto levels = hdlc_encoder::encode_burst(frames, {20, 3, c.fx25, c.mode->baud});
    if (c.fx25) {
      std::size_t longest = 0;
      for (const auto& f : frames) longest = std::max(longest, (hdlc_encoder::frame_bits(f).size() + 16 + 7) / 8);
      const auto code = hdlc_encoder::choose_code(c.fx25, longest);
      ASSERT_NE(code, nullptr);
      const std::size_t preamble = hdlc_encoder::flag_count(20, c.mode->baud, 1) * 8;
      for (std::size_t f = 0; f < frames.size(); ++f) {
        // Sixteen garbled bits twenty bytes into the frame's data: more than bit repair mends.
        const std::size_t bit = preamble + f * (64 + 8 * code->n) + 64 + 160;
        for (std::size_t i = bit; i < bit + 16; i += 2) levels[i] ^= 1;
      }
    }
    auto samples = modulate(levels, c.rate, *c.mode, 0.6);
    samples.resize(samples.size() + c.rate / 2, 0.0f);  // let the last frame out of the filters
    const auto got = test::receive(samples, c.rate, *c.mode);
    const std::string what = std::string(c.mode->name) + " at " + std::to_string(c.rate) + " with " + std::to_string(c.fx25);
    ASSERT_EQ(got.size(), frames.size()) << what;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(got[i].bytes, frames[i]) << what;
      EXPECT_FALSE(got[i].repaired) << what;
      EXPECT_EQ(got[i].fx25 != nullptr, c.fx25 != 0) << what;
      if (c.fx25) {
        EXPECT_GT(got[i].corrected, 0u) << what;
      }
    }
  }
}

TEST(TransmitRoundTrip, Tnc2TextRoundTrips) {
  for (const auto& m : kMessages) {
    auto frame = tnc2::parse(m);
    ASSERT_TRUE(frame) << m;
    auto text = tnc2::format(*frame);
    ASSERT_TRUE(text) << m;
    std::string expected = m;
    // Bytes outside printable ASCII come back in their "<0xNN>" form.
    for (auto [raw, shown] : {std::pair{"\xc0", "<0xc0>"}, {"\xdb", "<0xdb>"}})
      for (auto at = expected.find(raw); at != std::string::npos; at = expected.find(raw)) expected.replace(at, 1, shown);
    EXPECT_EQ(*text, expected);
    EXPECT_EQ(tnc2::parse(*text), frame) << "the <0xNN> form reads back";
  }
  for (const char* bad : {"NOCOLON", "N0CALL:no destination", "TOOLONGCALL>APRS:x", "N0CALL-16>APRS:x", "N0 CALL>APRS:x",
                          "A>B,1,2,3,4,5,6,7,8,9:x", "N0CALL>APRS,:x"})
    EXPECT_FALSE(tnc2::parse(bad)) << bad;
}

}  // namespace
}  // namespace afsk_modem
