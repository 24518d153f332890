/*
 * Checks the receiver's first stages, from filter to stored signal. Test tones go through the
 * demodulator, which filters, thins out the samples and gives a frequency for each one kept. Those
 * outputs are appended to a Signal, which answers questions about stretches of time: mean
 * frequency, share of sync and power of a tone. Several tests feed the Signal made-up outputs so
 * that the answers can be worked out by hand.
 */
#include <cmath>
#include <numbers>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "sstv_modem/filter.hpp"
#include "sstv_modem/fm.hpp"
#include "sstv_modem/signal.hpp"

namespace sstv_modem {
namespace {

// push gives a value only once per decimation factor, so at 48000 Hz, where the factor is 4, 4800
// samples become 1200 outputs.
std::vector<FmOutput> demodulate(FmDemodulator& fm, const std::vector<float>& x) {
  std::vector<FmOutput> out;
  for (float s : x)
    if (auto o = fm.push(s)) out.push_back(*o);
  return out;
}

std::vector<float> tone(double hz, double rate, double seconds) {
  std::vector<float> x(static_cast<std::size_t>(rate * seconds));
  for (std::size_t n = 0; n < x.size(); ++n) x[n] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hz * n / rate));
  return x;
}

// Outputs of a constant frequency, as the demodulator would give them.
std::vector<FmOutput> steady(float hz, std::size_t n) { return std::vector<FmOutput>(n, FmOutput{hz, 0.1f, 0.0f}); }

TEST(LowPass, HasUnitGainAndAnOddSymmetricLength) {
  for (TapSum sum : {TapSum::Stored, TapSum::Exact}) {
    // An even count is raised to the next odd one, so 32 gives 33 taps and 106 gives 107, while 33
    // stays. An odd symmetric filter has a middle tap and delays by whole samples.
    for (std::size_t count : {32u, 33u, 106u}) {
      auto taps = low_pass(count, 0.05, sum);
      EXPECT_EQ(taps.size(), count | 1);
      EXPECT_NEAR(std::accumulate(taps.begin(), taps.end(), 0.0), 1.0, 1e-6);
      for (std::size_t i = 0; i < taps.size(); ++i) EXPECT_FLOAT_EQ(taps[i], taps[taps.size() - 1 - i]);
    }
  }
}

TEST(FrontEnd, ChoosesDecimationAndTapsForTheInputRate) {
  struct Case {
    double rate;
    std::uint64_t decimation;
    double fs;
    std::size_t taps;
  };
  // The rate of 2000 is below what check_input_rate accepts, yet the demodulator is built with it.
  // The constructor does not refuse rates, so callers have to check first.
  const Case cases[] = {{48000, 4, 12000, 107}, {44100, 4, 11025, 97}, {8000, 1, 8000, 19}, {2000, 1, 2000, 9}};
  for (const Case& c : cases) {
    FmDemodulator fm(c.rate);
    EXPECT_EQ(fm.decimation(), c.decimation) << c.rate;
    EXPECT_EQ(fm.fs(), c.fs) << c.rate;
    EXPECT_EQ(fm.tap_count(), c.taps) << c.rate;
  }
  FirDecimator recorder(48000, 3000);
  EXPECT_EQ(recorder.factor(), 4u);
  EXPECT_EQ(recorder.out_rate(), 12000);
  EXPECT_EQ(recorder.taps().size(), 33u);
  FirDecimator slow(44100, 3000);
  EXPECT_EQ(slow.out_rate(), 11025);
}

TEST(FrontEnd, RefusesRatesItIsNotMadeFor) {
  struct Case {
    double rate;
    const char* error;  // none: accepted
  };
  const Case cases[] = {
      {8000, nullptr},
      {192000, nullptr},
      {2, "sample rate 2 Hz is outside 8000..192000 Hz"},
      {4294967295, "sample rate 4294967295 Hz is outside 8000..192000 Hz"},
      {std::nan(""), "sample rate nan Hz is outside 8000..192000 Hz"},
  };
  for (const Case& c : cases) {
    const auto checked = check_input_rate(c.rate);
    EXPECT_EQ(checked ? "" : checked.error(), c.error ? c.error : "") << c.rate;
  }
}

TEST(FirDecimator, PassesLowTonesAndGivesOneOutputPerFactor) {
  FirDecimator d(48000, 3000);
  std::vector<float> out;
  for (int n = 0; n < 4800; ++n)
    if (auto y = d.push(1.0f)) out.push_back(*y);
  ASSERT_EQ(out.size(), 1200u);
  // By the end the filter is filled with ones, so the output is the sum of the taps, which is 1.
  EXPECT_NEAR(out.back(), 1.0f, 1e-5);
  // The first output sees one sample against the newest tap only.
  FirDecimator e(48000, 3000);
  for (int n = 0; n < 3; ++n) EXPECT_FALSE(e.push(1.0f));
  // The inputs are 1, 1, 1, 0. The newest, 0, meets tap 0 and the ones meet taps 1 to 3, so this
  // fixes both the order of the taps and the moment of the first output.
  EXPECT_NEAR(*e.push(0.0f), e.taps()[1] + e.taps()[2] + e.taps()[3], 1e-7);
}

TEST(FmDemodulator, ReadsSteadyTonesAndClampsOutsideTheBand) {
  struct Case {
    double hz, rate, expected;
  };
  // Tones outside 750..2650 Hz read as the nearer limit: 500 becomes 750, and 3000 becomes 2650.
  const Case cases[] = {{1900, 48000, 1900}, {1200, 44100, 1200}, {2300, 8000, 2300}, {500, 48000, 750}, {3000, 48000, 2650}};
  for (const Case& c : cases) {
    FmDemodulator fm(c.rate);
    auto out = demodulate(fm, tone(c.hz, c.rate, 0.2));
    // The first output is 1700, the middle of that band, whatever the tone is. Only the second
    // half is compared with the tone, once the filter has settled.
    EXPECT_EQ(out.front().frequency, 1700.0f);
    for (std::size_t k = out.size() / 2; k < out.size(); ++k) ASSERT_NEAR(out[k].frequency, c.expected, 3) << c.hz;
  }
}

TEST(Signal, AnswersMeansAndSyncShares) {
  Signal s;
  auto a = steady(1200, 100);
  auto b = steady(1325, 100);
  auto c = steady(2000, 100);
  s.append(a);
  s.append(b);
  s.append(c);
  EXPECT_EQ(s.count(), 300u);
  // The sync share of a sample is 1 at 1200 Hz, 0.5 at 1325 and 0 at 2000. Positions may fall
  // inside a sample: 99.5 to 100.5 takes half of a 1 and half of a 0.5, which is 0.75.
  EXPECT_DOUBLE_EQ(s.sync_sum(0, 100), 100);
  EXPECT_DOUBLE_EQ(s.sync_sum(100, 200), 50);
  EXPECT_DOUBLE_EQ(s.sync_sum(200, 300), 0);
  EXPECT_DOUBLE_EQ(s.sync_sum(99.5, 100.5), 0.75);
  EXPECT_DOUBLE_EQ(s.mean(50, 150), (1200.0 + 1325.0) / 2);
  EXPECT_DOUBLE_EQ(s.mean(199.5, 200.5), (1325.0 + 2000.0) / 2);
  EXPECT_EQ(s.mean(150.7, 150.7), 1325);
  EXPECT_EQ(s.mean(-5, -5), 1200);           // before the origin counts as the origin
  EXPECT_DOUBLE_EQ(s.mean(250, 300), 2000);
  // The sum stops at sample 300 but is still divided by the 150 samples asked for, giving about
  // 667 and not 2000. The same happens before the origin: 100 × 1200 / 200 = 600.
  EXPECT_DOUBLE_EQ(s.mean(250, 400), 50 * 2000.0 / 150);  // past the end counts as the end
  EXPECT_DOUBLE_EQ(s.mean(-100, 100), 600);
}

TEST(Signal, RetunesEverySampleAndClamps) {
  Signal s;
  s.append(steady(1900, 10));
  s.append(steady(900, 10));
  // Takes 100 Hz off every sample, those already stored included, and the means follow.
  s.retune(100, true);
  EXPECT_EQ(s.value(0), 1800);
  EXPECT_EQ(s.value(15), 1000);  // 800 clamped
  EXPECT_DOUBLE_EQ(s.mean(0, 10), 1800);
  s.retune(0, false);
  // Retuning starts from the values as received, not from the last result, so the 900 that had
  // been clamped to 1000 comes back. Below 1200 Hz a sample still counts as full sync, so ten of
  // them sum to 10.
  EXPECT_EQ(s.value(15), 900);
  EXPECT_DOUBLE_EQ(s.sync_sum(10, 20), 10);
}

TEST(Signal, MeasuresTonePowerFromTheBaseband) {
  FmDemodulator fm(48000);
  Signal s;
  s.append(demodulate(fm, tone(1100, 48000, 0.1)));
  const double per_ms = 12;
  // The signal has 1200 outputs, and 300 to 540 is 20 ms from its middle. The two windows below
  // lie wholly before and after the signal and give 0.
  EXPECT_GT(s.tone_power(300, 540, 1100, per_ms), 50 * s.tone_power(300, 540, 1300, per_ms));
  EXPECT_EQ(s.tone_power(-500, -10, 1100, per_ms), 0);
  EXPECT_EQ(s.tone_power(1200, 1400, 1100, per_ms), 0);
}

TEST(Signal, DiscardsOnlyLargeStepsAndKeepsPositions) {
  Signal s;
  std::vector<FmOutput> ramp;
  for (int k = 0; k < 100000; ++k) ramp.push_back(FmOutput{static_cast<float>(1000 + k % 1000), 0, 0});
  s.append(ramp);
  EXPECT_GE(s.capacity(), 100001u);
  double before = s.mean(60000, 60500);
  // Dropping 30000 samples is too small a step and changes nothing. At 50000.7 the samples go, and
  // the origin moves to the whole position 50000. Positions stay absolute, so 60000 to 60500 gives
  // the same mean as before.
  s.discard(30000);
  EXPECT_EQ(s.origin(), 0);
  s.discard(50000.7);
  EXPECT_EQ(s.origin(), 50000);
  EXPECT_EQ(s.count(), 50000u);
  EXPECT_NEAR(s.mean(60000, 60500), before, 1e-6);
  EXPECT_EQ(s.mean(10, 10), 1000);  // before the origin: the first sample held
  EXPECT_DOUBLE_EQ(s.end(), 100000);
}

}  // namespace
}  // namespace sstv_modem
