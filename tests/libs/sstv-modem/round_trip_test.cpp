// Encoder to receiver through the impairments of a real path, for an RGB mode, a one-line YUV
// mode with alternating layouts and a two-line YUV mode. Which mode runs is chosen by the test
// program's name, so that ctest runs the three in parallel.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "round_trip.hpp"

namespace sstv_modem::testing {
namespace {

constexpr double kCleanBound = 6;   // a picture drawn 2 pixels off, or with colours mixed, is far above
constexpr double kNoisyBound = 12;  // 20 dB in 3 kHz

std::vector<std::uint32_t> moved(const std::vector<std::uint32_t>& p, std::int64_t width, std::int64_t dx) {
  std::vector<std::uint32_t> out(p.size());
  for (std::size_t i = 0; i < p.size(); ++i) {
    std::int64_t x = static_cast<std::int64_t>(i) % width;
    out[i] = p[i - static_cast<std::size_t>(x) + static_cast<std::size_t>(std::clamp<std::int64_t>(x + dx, 0, width - 1))];
  }
  return out;
}

std::vector<std::uint32_t> swapped(const std::vector<std::uint32_t>& p) {
  std::vector<std::uint32_t> out(p.size());
  for (std::size_t i = 0; i < p.size(); ++i) out[i] = 0xFF000000u | (p[i] & 0xFF) << 16 | (p[i] & 0xFF00) | (p[i] >> 16 & 0xFF);
  return out;
}

TEST(RoundTrip, BoundsCatchAShiftedOrMiscolouredPicture) {
  auto p = test_picture(320, 256);
  EXPECT_GT(mean_error(moved(p, 320, 2), p, 320, 256), kCleanBound);
  EXPECT_GT(mean_error(swapped(p), p, 320, 256), kNoisyBound);
}

struct Case {
  const char* what;
  Path path;
  Finish finish;
  double bound;
  double min_share = 1.0;  // share of the lines kept
};

void run(const std::string& name, const Case& c) {
  SCOPED_TRACE(std::string(name) + ": " + c.what);
  SstvMode m = mode(name);
  auto picture = test_picture(m.width, m.height);
  Heard heard;
  SstvDecoder decoder(c.path.rate, *parse_modes(modes_text()), heard);
  receive(decoder, sound(m, picture, c.path), 1024);
  ASSERT_EQ(heard.finished.size(), 1u);
  const Reception& r = heard.finished.front();
  EXPECT_EQ(r.mode->name, name);
  EXPECT_EQ(heard.started, 1);
  EXPECT_EQ(*r.finish, c.finish);
  EXPECT_EQ(r.from_vis, c.path.header);
  EXPECT_NEAR(r.mistune_hz, c.path.mistune_hz, 5);
  EXPECT_NEAR(r.slant_ppm, c.path.clock_ppm, 20);
  const auto height = static_cast<double>(m.height);
  EXPECT_GE(static_cast<double>(r.lines_done), c.min_share * height - 2 * m.lines_per_scan);
  EXPECT_LE(static_cast<double>(r.lines_done), std::min(1.0, c.min_share + 0.02) * height);
  EXPECT_LT(mean_error(r.pixels, picture, m.width, r.lines_done), c.bound);
  // Lines not kept are black.
  for (std::size_t i = r.lines_done * static_cast<std::size_t>(m.width); i < r.pixels.size(); ++i)
    ASSERT_EQ(r.pixels[i], 0xFF000000u);
}

TEST(RoundTrip, SurvivesThePath) {
  const Case cases[] = {
      {"clean at 48000 Hz", {.rate = 48000}, Finish::complete, kCleanBound},
      {"clean at 44100 Hz", {.rate = 44100}, Finish::complete, kCleanBound},
      {"white noise", {.rate = 44100, .snr_db = 20}, Finish::complete, kNoisyBound},
      {"100 Hz high", {.rate = 48000, .mistune_hz = 100}, Finish::complete, kCleanBound},
      {"100 Hz low", {.rate = 44100, .mistune_hz = -100}, Finish::complete, kCleanBound},
      {"clock 200 ppm fast", {.rate = 44100, .clock_ppm = 200}, Finish::complete, kCleanBound},
      {"clock 200 ppm slow", {.rate = 48000, .clock_ppm = -200}, Finish::complete, kCleanBound},
      {"no VIS header", {.rate = 48000, .header = false}, Finish::complete, kCleanBound},
      {"no VIS header, 44100 Hz", {.rate = 44100, .header = false}, Finish::complete, kCleanBound},
      // Cut mid-picture and followed by silence: the picture ends when its syncs stay away.
      {"cut", {.rate = 44100, .keep = 0.5, .lead_s = 11}, Finish::signal_lost, kCleanBound, 0.5},
      {"cut, no VIS header", {.rate = 48000, .header = false, .keep = 0.5, .lead_s = 8}, Finish::complete, kCleanBound, 0.5},
  };
  for (const Case& c : cases) run(SSTV_TEST_MODE, c);
}

TEST(RoundTrip, DrawsTheSamePictureWhateverTheBlockSize) {
  SstvMode m = mode(SSTV_TEST_MODE);
  auto x = sound(m, test_picture(m.width, m.height), {.rate = 48000, .snr_db = 25, .mistune_hz = 40, .clock_ppm = 90});
  std::vector<std::vector<std::uint32_t>> pictures;
  for (std::size_t block : {1u, 4096u, 10000u}) {
    Heard heard;
    SstvDecoder decoder(48000, *parse_modes(modes_text()), heard);
    receive(decoder, x, block);
    ASSERT_EQ(heard.finished.size(), 1u) << block;
    pictures.push_back(heard.finished.front().pixels);
  }
  EXPECT_EQ(pictures[0], pictures[1]);
  EXPECT_EQ(pictures[0], pictures[2]);
}

}  // namespace
}  // namespace sstv_modem::testing
