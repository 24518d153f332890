/*
 * Checks the SSTV transmitter by listening to its output. The tests describe tiny 16 by 16 modes
 * in JSON, play an encoder to its end and measure the samples: tone power tells which of two bit
 * frequencies was sent, and zero crossings give the frequency of a steady stretch. Times in the
 * checks count from the start of the sound, where the header takes the first 910 ms and the scans
 * follow after any lead-in. Chroma averaging is asked of the encoder directly, and the last test
 * covers the silence and sequence sources.
 */
#include "sstv_modem/encoder.hpp"

#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "sstv_modem/sound.hpp"

namespace sstv_modem {
namespace {

// The extra text lands right behind the layouts value inside the mode's object, so it must begin
// with a comma, as in ,"leadInMs":100. A picture for this mode needs 16 × 16 = 256 pixels, and the
// default scan lasts 5 + 160 = 165 ms.
SstvMode small_mode(const std::string& extra = "", const std::string& layouts = R"([[["sync",5],["pixels",160,"R"]]])") {
  auto modes = parse_modes(fmt::format(
      R"([{{"name":"T","vis":8,"width":16,"height":16,"linesPerScan":1,"colour":"rgb","layouts":{}{}}}])", layouts, extra));
  EXPECT_TRUE(modes) << modes.error();
  return modes->front();
}

// Reads until the source answers nullopt and keeps only the *n samples filled each time. The block
// must not be 0: an empty read answers 0, which still counts as a value, so the loop would never
// end.
std::vector<float> play(SstvEncoder& encoder, std::size_t block = 1000) {
  std::vector<float> out, buffer(block);
  while (auto n = encoder.read(buffer)) out.insert(out.end(), buffer.begin(), buffer.begin() + *n);
  return out;
}

// Power of `hz` in samples [from, to), normalised by the window length.
double power(const std::vector<float>& x, double rate, double from_ms, double to_ms, double hz) {
  std::complex<double> sum;
  auto a = static_cast<std::size_t>(from_ms * rate / 1000), b = static_cast<std::size_t>(to_ms * rate / 1000);
  // Correlates the window with a rotating phasor at hz. Over the 20 ms windows used for the bits,
  // 1100 Hz makes 22 whole turns and 1300 Hz makes 26, so the tone that was not sent all but
  // cancels.
  for (std::size_t n = a; n < b; ++n) sum += static_cast<double>(x[n]) * std::polar(1.0, -2 * std::numbers::pi * hz * n / rate);
  // Dividing by the squared length makes the result independent of the window: a sine of amplitude
  // 0.7 at hz gives about 0.7² / 4 = 0.12.
  return std::norm(sum) / double((b - a) * (b - a));
}

// Frequency from the zero crossings of [from, to), interpolated between samples.
double measured_hz(const std::vector<float>& x, double rate, double from_ms, double to_ms) {
  auto a = static_cast<std::size_t>(from_ms * rate / 1000), b = static_cast<std::size_t>(to_ms * rate / 1000);
  double first = -1, last = -1;
  int crossings = 0;
  for (std::size_t n = a; n + 1 < b; ++n) {
    if (x[n] < 0 && x[n + 1] >= 0) {
      // Samples of -0.1 and 0.3 cross zero a quarter of the way along: -0.1 / (-0.1 - 0.3) = 0.25.
      double at = n + x[n] / (x[n] - x[n + 1]);
      // The first rising crossing only starts the measurement, so crossings counts whole periods
      // between first and last. Fewer than two crossings give 0 / 0, and that NaN fails the
      // EXPECT_NEAR of the caller.
      if (first < 0) first = at;
      else ++crossings;
      last = at;
    }
  }
  return crossings * rate / (last - first);
}

TEST(SstvColour, ConvertsWithStudioRange) {
  EXPECT_NEAR(SstvColour::rgb_to_y(255, 255, 255), 235.0, 0.01);
  EXPECT_NEAR(SstvColour::rgb_to_y(0, 0, 0), 16.0, 1e-12);
  // Pixel values 0..255 spread over 1500..2300 Hz, so white's luma of 235 gives 1500 + 235 × 800 /
  // 255 = 2237.25 Hz.
  EXPECT_NEAR(pixel_hz(SstvColour::rgb_to_y(255, 255, 255)), 2237.25, 0.01);
  EXPECT_NEAR(pixel_hz(16), 1550.20, 0.01);
  EXPECT_NEAR(pixel_hz(SstvColour::rgb_to_u(77, 77, 77)), 1901.57, 0.01);
  EXPECT_NEAR(SstvColour::rgb_to_v(200, 200, 200), 128.0, 1e-9);
  EXPECT_NEAR(SstvColour::rgb_to_y(255, 0, 0), 81.48, 0.01);
  EXPECT_NEAR(SstvColour::rgb_to_u(255, 0, 0), 90.20, 0.01);
  EXPECT_NEAR(SstvColour::rgb_to_v(255, 0, 0), 240.00, 0.01);
}

TEST(SstvEncoder, SendsTheVisHeaderWithEvenParity) {
  struct Case {
    int vis;
    std::vector<double> bits;  // seven data bits, then parity
  };
  // Data bits are listed lowest first. 44 is 4 + 8 + 32, so bits 2, 3 and 5 are ones, and three
  // ones need a parity one (1100). Code 0 has none, so its parity stays 1300.
  const Case cases[] = {
      {8, {1300, 1300, 1300, 1100, 1300, 1300, 1300, 1100}},
      {0, {1300, 1300, 1300, 1300, 1300, 1300, 1300, 1300}},
      {44, {1300, 1300, 1100, 1100, 1300, 1100, 1300, 1100}},
  };
  for (const Case& c : cases) {
    SstvMode mode = small_mode();
    mode.vis = static_cast<std::uint8_t>(c.vis);
    auto encoder = SstvEncoder::create(mode, std::vector<std::uint32_t>(256), 48000);
    ASSERT_TRUE(encoder);
    auto x = play(*encoder);
    // The header's leader, break and second leader take 300 + 10 + 300 ms, so the start bit runs
    // from 610 to 640 and the stop bit from 880 to 910. The windows keep clear of the edges, where
    // two tones would mix.
    EXPECT_NEAR(measured_hz(x, 48000, 20, 290), 1900, 1);
    EXPECT_NEAR(measured_hz(x, 48000, 610, 630), 1200, 2);    // start bit
    EXPECT_NEAR(measured_hz(x, 48000, 885, 905), 1200, 2);    // stop bit
    for (int b = 0; b < 8; ++b) {
      double at = 640 + 30.0 * b;
      double other = c.bits[b] == 1100 ? 1300 : 1100;
      EXPECT_GT(power(x, 48000, at + 5, at + 25, c.bits[b]), 10 * power(x, 48000, at + 5, at + 25, other))
          << "vis " << c.vis << " bit " << b;
    }
  }
}

TEST(SstvEncoder, SendsPixelValuesAsFrequencies) {
  struct Case {
    const char* channel;
    std::uint32_t colour;
    double hz;
  };
  const Case cases[] = {
      {"R", 0xFFFFFF, 2300}, {"G", 0x000000, 1500}, {"Y", 0xFFFFFF, 2237.25},
      {"Y", 0x000000, 1550.20}, {"U", 0x808080, 1901.57}, {"V", 0xFF0000, pixel_hz(240.0)},
  };
  for (const Case& c : cases) {
    SstvMode mode = small_mode("", fmt::format(R"([[["sync",5],["pixels",160,"{}"]]])", c.channel));
    auto encoder = SstvEncoder::create(mode, std::vector<std::uint32_t>(256, c.colour), 48000);
    ASSERT_TRUE(encoder);
    auto x = play(*encoder);
    // Scan 0 begins at 910 ms, and its pixels run from 915 to 1075. Ten ms are left out at each
    // end.
    EXPECT_NEAR(measured_hz(x, 48000, 910 + 5 + 10, 910 + 165 - 10), c.hz, 1.5) << c.channel;
    // The sync of the next scan begins at 1075 ms. Its window is only 3.5 ms long, about four
    // periods of 1200 Hz, hence the wider tolerance.
    EXPECT_NEAR(measured_hz(x, 48000, 910 + 165 + 1, 910 + 165 + 4.5), 1200, 5);
  }
}

TEST(SstvEncoder, KeepsTheExactScheduleWhateverTheRate) {
  // 0.4 ms pixels are 19.2 samples at 48 kHz: rounding each tone would add up over a picture.
  struct Case {
    double rate;
    std::string extra;
    double lead_in_ms;
  };
  // The last case shows that a negative lead-in counts as 0 and does not shorten the sound.
  const Case cases[] = {{48000, "", 0}, {44100, "", 0}, {48000, R"(,"leadInMs":100)", 100}, {11025, R"(,"leadInMs":-5)", 0}};
  for (const Case& c : cases) {
    SstvMode mode = small_mode(c.extra, R"([[["sync",4.3],["pixels",6.4,"G"]]])");
    std::vector<std::uint32_t> picture(256);
    for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = i % 2 ? 0xFFFFFF : 0;
    auto encoder = SstvEncoder::create(mode, picture, c.rate);
    ASSERT_TRUE(encoder);
    // Blocks of 333 samples do not line up with pixels or scans, so tones have to carry on
    // correctly from one read to the next.
    std::vector<float> x = play(*encoder, 333);
    // Sixteen scans of 4.3 + 6.4 = 10.7 ms follow the header. Without a lead-in that is 1081.2 ms,
    // or 51897.6 samples at 48 kHz, and the count may be off by one at most.
    double total_ms = 910 + c.lead_in_ms + 16 * 10.7;
    EXPECT_NEAR(static_cast<double>(x.size()), total_ms * c.rate / 1000, 1.0) << c.rate << c.extra;
    for (float v : x) ASSERT_LE(std::abs(v), 0.7f + 1e-6f);
  }
}

TEST(SstvEncoder, AveragesChromaOverTheScanPair) {
  // Row r is grey level 16 r, so each row's chroma differs only through the chosen rows.
  auto picture = [] {
    std::vector<std::uint32_t> p(256);
    // Row r gets 16 × r in the red byte and nothing in green or blue, so row 15 is 240. u_of_row
    // repeats the same colour to get the expected chroma.
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint32_t>((i / 16) * 16) << 16;  // red only
    return p;
  }();
  auto u_of_row = [](double r) { return SstvColour::rgb_to_u(16 * r, 0, 0); };
  struct Case {
    std::string layouts;
    int lines_per_scan;
    std::uint64_t scan;
    double expected;
  };
  const std::string one = R"([["sync",5],["pixels",10,"U"]])";
  // Two alternating layouts make scans 2 and 3 a pair, and both send the mean of rows 2 and 3.
  // Three layouts form no pairs, so scan 3 sends its own row. With two lines in a scan, scan 3
  // covers rows 6 and 7 and averages those.
  const Case cases[] = {
      {"[" + one + "," + one + "]", 1, 2, (u_of_row(2) + u_of_row(3)) / 2},
      {"[" + one + "," + one + "]", 1, 3, (u_of_row(2) + u_of_row(3)) / 2},
      {"[" + one + "," + one + "," + one + "]", 1, 3, u_of_row(3)},
      {"[" + one + "]", 2, 3, (u_of_row(6) + u_of_row(7)) / 2},
      {"[" + one + "]", 1, 15, u_of_row(15)},
  };
  for (const Case& c : cases) {
    SstvMode mode = small_mode("", c.layouts);
    mode.lines_per_scan = c.lines_per_scan;
    auto encoder = SstvEncoder::create(mode, picture, 48000);
    ASSERT_TRUE(encoder);
    EXPECT_NEAR(encoder->level(c.scan, 5, SstvColour::rgb_to_u), c.expected, 1e-9) << c.layouts << " scan " << c.scan;
  }
}

TEST(SstvEncoder, RefusesAPictureOfAnotherSizeAndAnswersAnEmptyRead) {
  SstvMode mode = small_mode();
  mode.width = 320;
  mode.height = 256;
  auto refused = SstvEncoder::create(mode, std::vector<std::uint32_t>(256), 48000);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "picture is not 320x256");
  auto encoder = SstvEncoder::create(small_mode(), std::vector<std::uint32_t>(256), 48000);
  ASSERT_TRUE(encoder);
  std::span<float> empty;
  // An empty buffer is answered with 0 and not with nullopt, which would tell the caller that the
  // sound is over. The next read still delivers a sample.
  EXPECT_EQ(encoder->read(empty), std::optional<std::size_t>(0));
  std::vector<float> one(1);
  EXPECT_EQ(encoder->read(one), std::optional<std::size_t>(1));
}

std::vector<std::optional<std::size_t>> reads(AudioSource& source, std::size_t block, int count) {
  std::vector<float> buffer(block);
  std::vector<std::optional<std::size_t>> out;
  for (int i = 0; i < count; ++i) out.push_back(source.read(buffer));
  return out;
}

TEST(SoundSources, SilenceAndSequenceGiveTheirSamplesInOrder) {
  using R = std::vector<std::optional<std::size_t>>;
  Silence ten(10);
  EXPECT_EQ(reads(ten, 4, 4), (R{4, 4, 2, std::nullopt}));
  // A silence of no samples is over at the first read, so it answers nullopt and not 0.
  Silence none(0);
  EXPECT_EQ(reads(none, 4, 1), (R{std::nullopt}));
  std::vector<std::unique_ptr<AudioSource>> parts;
  parts.push_back(std::make_unique<Silence>(3));
  parts.push_back(std::make_unique<Silence>(2));
  SoundSequence sequence(std::move(parts));
  // A read does not run across two parts: the first gives 3 although 4 were asked for, and the
  // second part starts with the next read. After the end, nullopt is repeated.
  EXPECT_EQ(reads(sequence, 4, 4), (R{3, 2, std::nullopt, std::nullopt}));
}

}  // namespace
}  // namespace sstv_modem
