#include <cmath>
#include <numbers>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "afsk_modem/demodulator.hpp"
#include "afsk_modem/filter.hpp"
#include "afsk_modem/profile.hpp"
#include "front_end.hpp"
#include "frames.hpp"

namespace afsk_modem {
namespace {

TEST(Filter, LowPassAndBandPass) {
  auto lp = filter::low_pass(33, 3200.0 / 48000.0);
  ASSERT_EQ(lp.size(), 33u);
  EXPECT_EQ(filter::low_pass(32, 0.1).size(), 33u);
  EXPECT_NEAR(std::accumulate(lp.begin(), lp.end(), 0.0), 1.0, 1e-6);
  for (std::size_t i = 0; i < lp.size(); ++i) EXPECT_FLOAT_EQ(lp[i], lp[lp.size() - 1 - i]);

  auto gain = [](const std::vector<float>& h, double f) {
    double re = 0, im = 0;
    for (std::size_t i = 0; i < h.size(); ++i) {
      re += h[i] * std::cos(2 * std::numbers::pi * f * i);
      im += h[i] * std::sin(2 * std::numbers::pi * f * i);
    }
    return std::hypot(re, im);
  };
  EXPECT_LT(gain(lp, 8000.0 / 48000.0), 0.01);
  auto bp = filter::band_pass(33, 900.0 / 12000.0, 2700.0 / 12000.0);
  EXPECT_NEAR(gain(bp, 1800.0 / 12000.0), 1.0, 1e-4);
  EXPECT_LT(gain(bp, 0.0), 0.05);
  EXPECT_LT(gain(bp, 5000.0 / 12000.0), 0.05);
}

TEST(Profiles, Sets) {
  auto max = maximum_profiles();
  ASSERT_EQ(max.size(), 6u);
  const char* names[] = {"flat", "boost 0.5, long", "boost 0.8 x2, long", "cut 0.5", "flat, slow clock", "boost 0.8 x2"};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(max[i].name, names[i]);
    ASSERT_EQ(max[i].balances_db.size(), 23u);
    EXPECT_EQ(max[i].balances_db.front(), -8.0);
    EXPECT_EQ(max[i].balances_db.back(), 14.0);
  }
  EXPECT_EQ(max[3].emphasis, -0.5f);
  EXPECT_EQ(max[4].clock_gain, 0.12);
  EXPECT_EQ(max[5].emphasis_passes, 2u);
  auto vhf = profile_set(kVhf1200, Effort::normal);
  ASSERT_EQ(vhf.size(), 2u);
  EXPECT_EQ(vhf[1].name, "boost 0.8 x2, long");
  EXPECT_EQ(vhf[0].balances_db, (std::vector<double>{-8.0, 1 * 4.4 - 8, 2 * 4.4 - 8, 3 * 4.4 - 8, 4 * 4.4 - 8, 14.0}));
  EXPECT_EQ(hf_balances(), (std::vector<double>{-3.0, 0.0, 3.0}));
  auto hf300 = profile_set(kHf300, Effort::maximum);
  ASSERT_EQ(hf300.size(), 2u);
  EXPECT_EQ(hf300[1].name, "hf, short");
  EXPECT_EQ(hf300[1].offsets_hz.size(), 9u);
  EXPECT_EQ(hf300[0].decay, 0.0004f);
  EXPECT_EQ(&mode_named("hf300"), &kHf300);
  EXPECT_EQ(&mode_named("HF300"), &kVhf1200);
  EXPECT_EQ(&mode_named(""), &kVhf1200);
}

TEST(Demodulator, BuildTable) {
  struct Case {
    double rate;
    const ModeParams* mode;
    Effort effort;
    unsigned factor;
    double decimated;
    std::vector<unsigned> windows;
    std::size_t slices;
    std::vector<std::size_t> dcd;
  } cases[] = {
      {48000, &kVhf1200, Effort::normal, 4, 12000, {12, 15}, 12, {2, 2}},
      {48000, &kVhf1200, Effort::maximum, 4, 12000, {12, 15, 15, 12, 12, 12}, 138, {8, 8, 8, 8, 8, 8}},
      {44100, &kVhf1200, Effort::normal, 4, 11025, {11, 14}, 12, {2, 2}},
      {48000, &kHf300, Effort::normal, 8, 6000, {30}, 5, {2}},
      {48000, &kHf300, Effort::maximum, 8, 6000, {30, 24}, 54, {13, 13}},
      {8000, &kVhf1200, Effort::normal, 1, 8000, {8, 10}, 12, {2, 2}},
      {2000, &kVhf1200, Effort::normal, 1, 2000, {4, 4}, 12, {2, 2}},
  };
  for (const auto& c : cases) {
    std::size_t slices = 0;
    auto profiles = profile_set(*c.mode, c.effort);
    ASSERT_EQ(profiles.size(), c.windows.size());
    for (std::size_t i = 0; i < profiles.size(); ++i) {
      Demodulator d(profiles[i], *c.mode, c.rate);
      EXPECT_EQ(d.decimation(), c.factor) << c.rate;
      EXPECT_EQ(d.decimated_rate(), c.decimated) << c.rate;
      EXPECT_EQ(d.window(), c.windows[i]) << c.rate << " " << profiles[i].name;
      EXPECT_EQ(d.dcd_slice(), c.dcd[i]);
      EXPECT_EQ(d.low_pass().size(), c.mode->low_pass_taps | 1u);
      EXPECT_EQ(d.band_pass().size(), c.mode->band_pass_taps);
      slices += d.slice_count();
    }
    EXPECT_EQ(slices, c.slices) << c.rate;
  }
  Profile none;
  EXPECT_TRUE(Demodulator(none, kVhf1200, 48000).band_pass().empty());
  none.band_low_hz = 2000;
  none.band_high_hz = 2000;
  EXPECT_TRUE(Demodulator(none, kVhf1200, 48000).band_pass().empty());
}

// The per-sample steps, one sample at a time, as plainly as they can be written. The
// demodulator works on runs of samples and on eight slices at once; it must give exactly
// these results.
class Reference {
 public:
  Reference(const Profile& p, const ModeParams& mode, double rate) : p_(p) {
    factor_ = static_cast<unsigned>(std::max(1.0, std::round(rate / mode.target_rate_hz)));
    rate_ = rate / factor_;
    lp_ = filter::low_pass(mode.low_pass_taps, mode.low_pass_cutoff_hz / rate);
    lp_buf_.assign(lp_.size(), 0.0f);
    emph_.assign(std::max(p.emphasis_passes, 1u), 0.0f);
    if (p.band_low_hz > 0 && p.band_low_hz < p.band_high_hz) {
      bp_ = filter::band_pass(mode.band_pass_taps, p.band_low_hz / rate_, p.band_high_hz / rate_);
      bp_buf_.assign(bp_.size(), 0.0f);
    }
    n_ = static_cast<unsigned>(std::max(4.0, std::round(rate_ / mode.baud * p.window_bits)));
    corr_.assign(n_, 0.0f);
    for (double o : p.offsets_hz)
      for (double f : {mode.mark_hz, mode.space_hz}) {
        std::vector<float> c(n_), s(n_);
        for (unsigned t = 0; t < n_; ++t) {
          c[t] = static_cast<float>(std::cos(2 * std::numbers::pi * (f + o) * t / rate_));
          s[t] = static_cast<float>(std::sin(2 * std::numbers::pi * (f + o) * t / rate_));
        }
        tables_.push_back(c);
        tables_.push_back(s);
      }
    quality_.assign(p.offsets_hz.size(), 0.0f);
    const std::size_t b = p.balances_db.size();
    for (std::size_t k = 0; k < b * p.offsets_hz.size(); ++k)
      slices_.push_back({static_cast<float>(std::pow(10.0, p.balances_db[k % b] / 20.0))});
    decoders_.resize(slices_.size());
    step_ = mode.baud / rate_;
    qgain_ = static_cast<float>(1.0 / (0.5 * rate_));
  }

  void push(float x, BitSink& sink) {
    y_ = 0.999f * y_ + (x - xprev_);
    xprev_ = x;
    if (std::fabs(y_) < 1e-15f) y_ = 0;
    lp_buf_[lp_at_] = y_;
    lp_at_ = (lp_at_ + 1) % lp_buf_.size();
    if (++counter_ < factor_) return;
    counter_ = 0;
    float v = convolve(lp_, lp_buf_, lp_at_);
    if (p_.emphasis != 0)
      for (float& s : emph_) {
        float out;
        if (p_.emphasis > 0) {
          out = v - p_.emphasis * s;
          s = v;
        } else {
          out = (1 + p_.emphasis) * v - p_.emphasis * s;
          s = std::fabs(out) < 1e-15f ? 0 : out;
        }
        v = out;
      }
    if (!bp_.empty()) {
      bp_buf_[bp_at_] = v;
      bp_at_ = (bp_at_ + 1) % bp_buf_.size();
      v = convolve(bp_, bp_buf_, bp_at_);
    }
    corr_[corr_at_] = v;
    corr_at_ = (corr_at_ + 1) % n_;
    const std::size_t offsets = quality_.size();
    std::vector<float> mark(offsets), space(offsets);
    for (std::size_t o = 0; o < offsets; ++o) {
      float sum[4] = {0, 0, 0, 0};
      for (unsigned t = 0; t < n_; ++t) {
        const float w = corr_[(corr_at_ + t) % n_];
        for (int i = 0; i < 4; ++i) sum[i] += tables_[o * 4 + i][t] * w;
      }
      mark[o] = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1]);
      space[o] = std::sqrt(sum[2] * sum[2] + sum[3] * sum[3]);
    }
    if (offsets > 1)
      for (std::size_t o = 0; o < offsets; ++o)
        quality_[o] += (std::fabs(mark[o] - space[o]) / (mark[o] + space[o] + 1e-9f) - quality_[o]) * qgain_;
    level_ += ((mark[0] + space[0]) / static_cast<float>(n_) - level_) * 0.002f;
    if (level_ < 1e-15f) level_ = 0;
    const std::size_t b = p_.balances_db.size();
    for (std::size_t k = 0; k < slices_.size(); ++k) {
      Slice& s = slices_[k];
      const float m = mark[k / b], bs = s.gain * space[k / b];
      s.d += ((m - bs) / (m + bs + 1e-9f) - s.d) * p_.smoothing;
      s.upper += (s.upper < s.d ? p_.attack : p_.decay) * (s.d - s.upper);
      s.lower += (s.d < s.lower ? p_.attack : p_.decay) * (s.d - s.lower);
      const float mid = (s.upper + s.lower) / 2;
      const int bit = s.d > mid ? 1 : 0;
      if (bit != s.last) {
        s.phase += (p_.transition_phase - s.phase) * p_.clock_gain;
        s.last = bit;
      }
      s.phase += step_;
      if (s.phase >= 1) {
        s.phase -= 1;
        const float c = std::clamp(std::fabs(s.d - mid) / ((s.upper - s.lower) * 0.5f + 1e-9f), 0.0f, 1.0f);
        decoders_[k].push(bit, c, sink);
        for (float* f : {&s.d, &s.upper, &s.lower})
          if (std::fabs(*f) < 1e-15f) *f = 0;
      }
    }
  }

  struct Slice {
    float gain;
    float d = 0, upper = 0.1f, lower = -0.1f;
    double phase = 0;
    int last = 1;
  };
  std::vector<SliceDecoder> decoders_;
  std::vector<float> quality_;
  float level_ = 0;

 private:
  static float convolve(const std::vector<float>& c, const std::vector<float>& buf, std::size_t next) {
    float v = 0;
    for (std::size_t j = 0; j < c.size(); ++j) v += c[j] * buf[(next + buf.size() - 1 - j) % buf.size()];
    return v;
  }
  Profile p_;
  unsigned factor_, counter_ = 0, n_;
  double rate_, step_;
  float qgain_, y_ = 0, xprev_ = 0;
  std::vector<float> lp_, lp_buf_, emph_, bp_, bp_buf_, corr_;
  std::size_t lp_at_ = 0, bp_at_ = 0, corr_at_ = 0;
  std::vector<std::vector<float>> tables_;
  std::vector<Slice> slices_;
};

// Line levels of three packets from N0CALL-1 to -3, whose comments end in `tail`, each after a
// stretch of idle line.
std::vector<int> three_packets(const std::string& tail) {
  std::vector<int> levels;
  for (int i = 0; i < 3; ++i) {
    auto frame = test::ui_frame("N0CALL-" + std::to_string(i + 1) + ">APRS,WIDE1-1:!4903.50N/07201.75W-" + tail);
    auto l = test::nrzi(test::hdlc_bits(test::with_fcs(frame), 24, 4));
    levels.insert(levels.end(), 30, 1);
    levels.insert(levels.end(), l.begin(), l.end());
  }
  return levels;
}

TEST(Demodulator, MatchesThePlainPerSampleSteps) {
  struct Case {
    const ModeParams* mode;
    Effort effort;
    double rate;
    float noise;
    double tone_offset;
  } cases[] = {
      {&kVhf1200, Effort::maximum, 44100, 0.25f, 0},
      {&kVhf1200, Effort::normal, 8000, 0.12f, 0},
      {&kHf300, Effort::maximum, 22050, 0.15f, 35},
  };
  for (const auto& c : cases) {
    const auto levels = three_packets("reference test");
    auto audio = test::modulate(levels, c.rate, c.mode->baud, c.mode->mark_hz + c.tone_offset,
                                c.mode->space_hz + c.tone_offset, 0.4f, c.noise);
    // Then six seconds of silence, in which the level trackers decay below 1e-15 and are set
    // to 0, and the packets once more.
    const std::vector<float> packets = audio;
    audio.resize(audio.size() + static_cast<std::size_t>(c.rate * 6), 0.0f);
    audio.insert(audio.end(), packets.begin(), packets.end());
    for (const auto& profile : profile_set(*c.mode, c.effort)) {
      Demodulator fast(profile, *c.mode, c.rate);
      Reference plain(profile, *c.mode, c.rate);
      std::vector<Candidate> got, want;
      RepairScratch scratch;
      BitSink sink{want, 0, scratch};
      for (float x : audio) plain.push(x, sink);
      // Blocks of odd sizes, so runs start and end anywhere in a decimation group.
      for (std::size_t at = 0, size = 1; at < audio.size(); at += size, size = size * 7 % 1500 + 1)
        fast.process(std::span<const float>(audio).subspan(at, std::min(size, audio.size() - at)), 0, got);

      SCOPED_TRACE(profile.name + " at " + std::to_string(c.rate));
      EXPECT_EQ(fast.level(), plain.level_);
      for (std::size_t o = 0; o < plain.quality_.size(); ++o) EXPECT_EQ(fast.quality()[o], plain.quality_[o]);
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].bytes, want[i].bytes);
        EXPECT_EQ(got[i].repaired, want[i].repaired);
      }
      ASSERT_EQ(fast.slice_count(), plain.decoders_.size());
      for (std::size_t k = 0; k < fast.slice_count(); ++k) {
        const auto& a = fast.slice(k).counters();
        const auto& b = plain.decoders_[k].counters();
        EXPECT_EQ(a.bit_counter, b.bit_counter) << "slice " << k;
        EXPECT_EQ(a.activity, b.activity) << "slice " << k;
        EXPECT_EQ(a.error_candidates, b.error_candidates) << "slice " << k;
      }
      EXPECT_GT(got.size(), 0u);
    }
  }
}

// A bank steps its demodulators run by run, and one whose emphasis and band-pass (or those and
// its correlators too) an earlier one has takes that one's output: each must decode exactly
// what it decodes on its own.
TEST(Demodulator, OneTakingItsTwinsFrontEndDecodesAsAlone) {
  const struct {
    const ModeParams* mode;
    double rate;
    double tone_offset;
  } cases[] = {{&kVhf1200, 44100, 0}, {&kHf300, 22050, 35}};
  for (const auto& c : cases) {
    const auto levels = three_packets("twin test");
    const auto audio = test::modulate(levels, c.rate, c.mode->baud, c.mode->mark_hz + c.tone_offset,
                                      c.mode->space_hz + c.tone_offset, 0.4f, 0.25f);
    const auto profiles = profile_set(*c.mode, Effort::maximum);
    std::vector<Demodulator> alone, bank;
    for (const auto& p : profiles) {
      alone.emplace_back(p, *c.mode, c.rate);
      bank.emplace_back(p, *c.mode, c.rate);
    }
    std::vector<const Demodulator*> twin(bank.size(), nullptr);
    std::vector<Demodulator::Shared> shared(bank.size(), Demodulator::Shared::nothing);
    for (std::size_t i = 0; i < bank.size(); ++i)
      for (std::size_t j = 0; j < i; ++j)
        if (const auto s = bank[i].shares_with(bank[j]); s > shared[i]) {
          shared[i] = s;
          twin[i] = &bank[j];
        }
    // The maximum VHF set has a twin of each kind ("flat, slow clock" of "flat"; the two
    // "boost 0.8 x2" differ in their correlators' windows); the HF set one that shares the shaping.
    if (c.mode == &kVhf1200) {
      EXPECT_EQ(shared[4], Demodulator::Shared::tones);
      EXPECT_EQ(shared[5], Demodulator::Shared::shaped);
    } else {
      EXPECT_EQ(shared[1], Demodulator::Shared::shaped);
    }

    Decimator decimator(*c.mode, c.rate);
    std::vector<std::vector<Candidate>> got(bank.size()), want(bank.size());
    std::vector<float> run(kMaxRun);
    for (std::size_t at = 0; at < audio.size();) {
      const std::size_t take = std::min(audio.size() - at, decimator.room());
      const std::size_t count = decimator.run(std::span<const float>(audio).subspan(at, take), run.data());
      at += take;
      for (std::size_t i = 0; i < bank.size(); ++i) {
        alone[i].process_run(run.data(), count, i, want[i], nullptr, Demodulator::Shared::nothing);
        Demodulator::advance_levels(std::span<Demodulator>(&alone[i], 1), count);
        bank[i].process_run(run.data(), count, i, got[i], twin[i], shared[i]);
      }
      Demodulator::advance_levels(bank, count);
    }
    for (std::size_t i = 0; i < bank.size(); ++i) {
      SCOPED_TRACE(profiles[i].name);
      EXPECT_EQ(bank[i].level(), alone[i].level());
      for (std::size_t o = 0; o < alone[i].quality().size(); ++o) EXPECT_EQ(bank[i].quality()[o], alone[i].quality()[o]);
      ASSERT_EQ(got[i].size(), want[i].size());
      for (std::size_t k = 0; k < got[i].size(); ++k) EXPECT_EQ(got[i][k].bytes, want[i][k].bytes);
      for (std::size_t k = 0; k < bank[i].slice_count(); ++k)
        EXPECT_EQ(bank[i].slice(k).counters().activity, alone[i].slice(k).counters().activity) << "slice " << k;
      EXPECT_GT(want[i].size(), 0u);
    }
  }
}

TEST(Demodulator, SilenceKeepsTheClockTicking) {
  Profile flat = profile_set(kVhf1200, Effort::normal)[0];
  Demodulator d(flat, kVhf1200, 48000);
  std::vector<float> silence(48000, 0.0f);
  std::vector<Candidate> out;
  d.process(silence, 0, out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(d.level(), 0.0f);
  for (std::size_t k = 0; k < d.slice_count(); ++k) EXPECT_NEAR(d.slice(k).counters().bit_counter, 1200, 1);
  EXPECT_EQ(d.offset_estimate(), 0.0);
}

}  // namespace
}  // namespace afsk_modem
