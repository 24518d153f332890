#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "afsk_modem/modulator.hpp"

namespace afsk_modem {
namespace {

// Power of one frequency in a stretch of samples (Goertzel as a plain DFT bin).
double power(std::span<const float> x, double hz, double rate) {
  std::complex<double> sum;
  for (std::size_t i = 0; i < x.size(); ++i) sum += double(x[i]) * std::polar(1.0, -2.0 * std::numbers::pi * hz * double(i) / rate);
  return std::norm(sum);
}

TEST(Modulator, LengthsAndRamps) {
  struct Case {
    std::size_t levels;
    std::uint32_t rate;
    double baud;
    std::size_t samples;
    std::size_t ramp;
  } cases[] = {
      {100, 48000, 1200, 4000, 96},  // 40 samples a bit
      {100, 44100, 1200, 3675, 88},  // 36.75 samples a bit
      {3, 44100, 1200, 111, 55},     // ramps never overlap: at most half the burst each
      {7, 8000, 300, 187, 16},
      {1, 48000, 1200, 40, 20},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> levels(c.levels, 1);
    const auto s = modulate(levels, c.rate, c.baud, 1200, 2200, 0.5);
    ASSERT_EQ(s.size(), c.samples) << c.levels << " bits at " << c.rate;
    EXPECT_EQ(s.front(), 0.0f);
    EXPECT_EQ(s.back(), 0.0f);
    // Inside the ramp the envelope grows; past it a full-amplitude tone.
    float peak_in_ramp = 0, peak_after = 0;
    for (std::size_t i = 0; i < c.ramp / 4; ++i) peak_in_ramp = std::max(peak_in_ramp, std::fabs(s[i]));
    for (std::size_t i = c.ramp; i < s.size() - c.ramp; ++i) peak_after = std::max(peak_after, std::fabs(s[i]));
    EXPECT_LT(peak_in_ramp, 0.5f * 0.16f) << c.rate;
    if (s.size() > 2 * c.ramp + 40) {
      EXPECT_NEAR(peak_after, 0.5f, 0.01f) << c.rate;
    }
    for (float v : s) EXPECT_LE(std::fabs(v), 0.5f);
    // A steady mark tone, scaled by the raised cosine inside the ramps only.
    auto tone = [&](std::size_t i) { return 0.5 * std::sin(2.0 * std::numbers::pi * 1200.0 * double(i) / c.rate); };
    for (std::size_t i = c.ramp; i + c.ramp < s.size(); ++i) ASSERT_NEAR(s[i], tone(i), 1e-4) << c.rate << " at " << i;
    const std::size_t m = c.ramp / 2;
    const double w = 0.5 - 0.5 * std::cos(std::numbers::pi * double(m) / double(c.ramp));
    EXPECT_NEAR(s[m], w * tone(m), 1e-4) << c.rate;
    EXPECT_NEAR(s[s.size() - 1 - m], w * tone(s.size() - 1 - m), 1e-4) << c.rate;
  }
  EXPECT_TRUE(modulate(std::vector<std::uint8_t>{}, 48000, 1200, 1200, 2200, 0.5).empty());
}

TEST(Modulator, TonesFollowTheLevelsWithoutPhaseJumps) {
  // 40 marks then 40 spaces, at 1200 baud and at 300 baud.
  struct Mode {
    double baud, mark, space;
  } modes[] = {{1200, 1200, 2200}, {300, 1600, 1800}};
  for (const auto& m : modes) {
    std::vector<std::uint8_t> levels(80, 1);
    std::fill(levels.begin() + 40, levels.end(), 0);
    const double rate = 48000;
    const auto s = modulate(levels, 48000, m.baud, m.mark, m.space, 1.0);
    const std::size_t half = s.size() / 2;
    const std::span<const float> first(s.data() + 200, half - 400), second(s.data() + half + 200, half - 400);
    EXPECT_GT(power(first, m.mark, rate), 50 * power(first, m.space, rate)) << m.baud;
    EXPECT_GT(power(second, m.space, rate), 50 * power(second, m.mark, rate)) << m.baud;
    // Continuous phase: past the ramps no step between samples is larger than the faster tone
    // allows.
    const double most = 2.0 * std::sin(std::numbers::pi * std::max(m.mark, m.space) / rate) + 1e-6;
    for (std::size_t i = 97; i + 96 < s.size(); ++i) ASSERT_LE(std::fabs(s[i] - s[i - 1]), most) << m.baud << " at " << i;
  }
}

TEST(Modulator, SameLevelsSameSamples) {
  std::vector<std::uint8_t> levels;
  for (int i = 0; i < 500; ++i) levels.push_back((i * 7 / 3) & 1);
  EXPECT_EQ(modulate(levels, 44100, 1200, 1200, 2200, 0.6), modulate(levels, 44100, 1200, 1200, 2200, 0.6));
}

}  // namespace
}  // namespace afsk_modem
