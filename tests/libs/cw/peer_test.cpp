// Our receiver against Morse audio that an independent program made.

#include <gtest/gtest.h>

#include "cw_audio.hpp"
#include "peer_audio.hpp"

namespace cw {
namespace {

TEST(CwPeer, ReadsEbook2cwExactly) {
  struct Case {
    double wpm, pitch;
    unsigned rate;
  };
  const Case cases[] = {{12, 500, 48000}, {12, 1000, 11025}, {20, 700, 48000},
                        {20, 400, 44100}, {30, 900, 48000},  {30, 600, 8000}};
  const std::string text = "CQ CQ DE DJ1YFK PSE K 5NN 73";
  for (const auto& c : cases) {
    const auto wav = cw_test::ebook2cw(text, c.wpm, c.pitch, c.rate);
    // The rate is 0 when the external programs gave no readable file, so the test stops here
    // before a decoder is built on it.
    ASSERT_EQ(wav.rate, c.rate);
    auto d = CwDecoder::with_range(wav.rate, 300, 2500);
    cw_test::feed(d, wav.samples, wav.rate);
    EXPECT_EQ(d.finish(), text) << c.wpm << " WPM at " << c.pitch << " Hz";
    // A missing pitch or speed becomes 0 and so fails. The speed may be off by 12 percent, 1.44
    // WPM at 12 and 3.6 at 30.
    EXPECT_NEAR(d.pitch().value_or(0), c.pitch, 3);
    EXPECT_NEAR(d.wpm().value_or(0), c.wpm, 0.12 * c.wpm);
  }
}

TEST(CwPeer, ReadsEbook2cwFarnsworthSpacingAsWords) {
  // Characters at `wpm`, letter and word gaps stretched to the slower `effective` speed.
  struct Case {
    double wpm, effective, pitch;
    unsigned rate;
  };
  // At 18/5 a letter gap is over 20 dots long, more than the 7 dots of a normal word gap, so the
  // text comes out right only if the decoder learns the gaps from the sound itself.
  const Case cases[] = {{20, 20, 700, 48000}, {20, 13, 600, 44100}, {20, 10, 800, 48000},
                        {25, 15, 900, 8000},  {18, 5, 500, 11025}};
  const std::string text = "CQ CQ DE DJ1YFK PSE K";
  for (const auto& c : cases) {
    const auto effective = c.effective < c.wpm ? fmt::format("-e {}", c.effective) : "";
    const auto wav = cw_test::ebook2cw(text, c.wpm, c.pitch, c.rate, effective);
    ASSERT_EQ(wav.rate, c.rate);
    auto d = CwDecoder::with_range(wav.rate, 300, 2500);
    cw_test::feed(d, wav.samples, wav.rate);
    EXPECT_EQ(d.finish(), text) << c.wpm << "/" << c.effective << " WPM";
    // Speed follows the dots, so it has to match wpm and not the slower effective rate.
    EXPECT_NEAR(d.wpm().value_or(0), c.wpm, 0.12 * c.wpm) << c.wpm << "/" << c.effective << " WPM";
  }
}

TEST(CwPeer, ReadsEbook2cwThroughNoise) {
  auto wav = cw_test::ebook2cw("DE DJ1YFK DJ1YFK TEST", 20, 750, 48000);
  ASSERT_EQ(wav.rate, 48000u);
  // The noise is scaled to the measured peak, so the peak has to be taken before noise is added in
  // place.
  float peak = 0;
  for (float s : wav.samples) peak = std::max(peak, std::abs(s));
  cw_test::add_noise(wav.samples, cw_test::sigma_for_snr(10, peak, wav.rate), 11);
  EXPECT_EQ(cw_test::decode(wav.samples, wav.rate), "DE DJ1YFK DJ1YFK TEST");
}

}  // namespace
}  // namespace cw
