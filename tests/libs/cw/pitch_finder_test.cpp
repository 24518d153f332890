#include "cw/pitch_finder.hpp"

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "cw_audio.hpp"

namespace cw {
namespace {

constexpr double kRate = 12000;
constexpr std::size_t kFrame = 480;

// Tones keyed together on whole frames: `on` frames on, `off` frames off, repeated.
std::vector<float> frame_keyed(std::vector<std::pair<double, double>> tones, std::size_t frames,
                               std::size_t on, std::size_t off) {
  std::vector<float> out(frames * kFrame, 0.0f);
  for (std::size_t i = 0; i < out.size(); ++i) {
    if ((i / kFrame) % (on + off) >= on) continue;
    double v = 0;
    for (auto [hz, amplitude] : tones) v += amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / kRate);
    out[i] = static_cast<float>(v);
  }
  return out;
}

void push(PitchFinder& finder, std::span<const float> samples) {
  for (float y : samples) finder.push(y);
}

TEST(PitchFinder, SizesFollowRateAndRange) {
  struct Case {
    double rate, min_hz, max_hz;
    std::size_t frame;
    double bin;
    std::int64_t first;
    std::size_t bins, band_lo, band_hi;
  };
  const Case cases[] = {
      {12000, 300, 2500, 480, 25, 12, 89, 32, 85},
      {11025, 300, 2500, 441, 25, 12, 89, 32, 85},
      {12000, 1000, 1010, 480, 25, 40, 1, 1, 1},   // narrower than a bin: still one bin
      {12000, 1010, 1020, 480, 25, 41, 1, 1, 1},
      {100, 300, 2500, 16, 6.25, 48, 353, 128, 337},
  };
  for (const auto& c : cases) {
    const PitchFinder f(c.rate, c.min_hz, c.max_hz);
    EXPECT_EQ(f.frame_len(), c.frame);
    EXPECT_DOUBLE_EQ(f.bin_hz(), c.bin);
    EXPECT_EQ(f.first_bin(), c.first);
    EXPECT_EQ(f.bins(), c.bins);
    EXPECT_EQ(f.band_lo(), c.band_lo) << c.rate << " " << c.min_hz;
    EXPECT_EQ(f.band_hi(), c.band_hi) << c.rate << " " << c.min_hz;
  }
}

TEST(PitchFinder, FindsAKeyedToneAfterOneSecond) {
  PitchFinder finder(kRate, 300, 2500);
  const auto audio = frame_keyed({{800, 0.5}}, 25, 5, 5);
  push(finder, std::span(audio).first(audio.size() - 1));
  EXPECT_FALSE(finder.estimate());
  finder.push(audio.back());
  ASSERT_TRUE(finder.estimate());
  EXPECT_NEAR(*finder.estimate(), 800, 1e-9);
}

TEST(PitchFinder, InterpolatesBetweenBins) {
  PitchFinder finder(kRate, 300, 2500);
  push(finder, cw_test::morse("PARIS PARIS PARIS", 20, 712, kRate));
  ASSERT_TRUE(finder.estimate());
  EXPECT_NEAR(*finder.estimate(), 712, 6);
}

TEST(PitchFinder, IgnoresWhatIsNotKeyed) {
  struct Case {
    const char* name;
    std::vector<float> audio;
  };
  auto noise = cw_test::silence(4, kRate);
  cw_test::add_noise(noise, 0.2);
  const std::vector<Case> cases{
      {"steady carrier", frame_keyed({{800, 0.5}}, 100, 1, 0)},
      {"silence", cw_test::silence(4, kRate)},
      {"white noise", noise},
  };
  for (const auto& c : cases) {
    PitchFinder finder(kRate, 300, 2500);
    push(finder, c.audio);
    EXPECT_FALSE(finder.estimate()) << c.name;
    EXPECT_FALSE(finder.wideband()) << c.name;
  }
}

TEST(PitchFinder, StaysOnItsToneUntilAnotherIsClearlyStronger) {
  PitchFinder finder(kRate, 300, 2500);
  push(finder, frame_keyed({{700, 0.5}}, 50, 3, 4));
  ASSERT_NEAR(finder.estimate().value_or(0), 700, 1e-6);
  // Another keyed tone slightly stronger (power ratio 1.21): the estimate stays.
  push(finder, frame_keyed({{700, 0.5}, {1000, 0.55}}, 150, 3, 4));
  EXPECT_NEAR(finder.estimate().value_or(0), 700, 1e-6);
  // 1.6 times the power: it moves.
  push(finder, frame_keyed({{700, 0.5}, {1000, 0.5 * std::sqrt(1.6)}}, 150, 3, 4));
  EXPECT_NEAR(finder.estimate().value_or(0), 1000, 1e-6);
  // Silence afterwards keeps the last estimate.
  push(finder, cw_test::silence(5, kRate));
  EXPECT_NEAR(finder.estimate().value_or(0), 1000, 1e-6);
}

TEST(PitchFinder, FlagsSteadyWideBandSound) {
  // Every bin from 1100 to 2400 Hz with a random phase: steady, spread, inside the band.
  std::mt19937 random(3);
  std::uniform_real_distribution<double> phase(0, 2 * std::numbers::pi);
  std::vector<double> phases;
  for (int k = 44; k <= 96; ++k) phases.push_back(phase(random));
  const auto wide = [&](std::size_t frames) {
    std::vector<float> out(frames * kFrame);
    for (std::size_t i = 0; i < out.size(); ++i) {
      double v = 0;
      for (int k = 44; k <= 96; ++k) {
        v += 0.05 * std::sin(2 * std::numbers::pi * k * 25 * static_cast<double>(i) / kRate + phases[static_cast<std::size_t>(k - 44)]);
      }
      out[i] = static_cast<float>(v);
    }
    return out;
  };

  PitchFinder finder(kRate, 300, 2500);
  push(finder, wide(12));
  EXPECT_FALSE(finder.wideband());  // the test starts with the 13th frame
  push(finder, wide(1));
  EXPECT_TRUE(finder.wideband());
  // No search while it is up, even with a keyed tone beside the wide sound.
  auto both = wide(60);
  const auto tone = frame_keyed({{600, 0.02}}, 60, 3, 3);
  for (std::size_t i = 0; i < both.size(); ++i) both[i] += tone[i];
  push(finder, both);
  EXPECT_TRUE(finder.wideband());
  EXPECT_FALSE(finder.estimate());
  // The first quiet frame still passes; the twelfth failing one after it drops the flag.
  push(finder, cw_test::silence(13.0 * kFrame / kRate - 1.0 / kRate, kRate));
  EXPECT_TRUE(finder.wideband());
  finder.push(0);
  EXPECT_FALSE(finder.wideband());
}

}  // namespace
}  // namespace cw
