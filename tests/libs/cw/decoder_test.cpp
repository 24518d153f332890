/*
 * Runs the Morse decoder on synthesized audio and checks what it reads, the pitch it locks to and
 * the speed it estimates. Most tests build a signal, push it in blocks of about 20 ms and then
 * call finish(), which closes the last character. Several stop partway to look at text() and
 * pitch(), because a character stays out of text() until something closes it. Others change the
 * pitch, add noise or play wide-band sound to see when the lock is kept, moved or dropped.
 */
#include "cw/decoder.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cw_audio.hpp"

namespace cw {
namespace {

using cw_test::append;
using cw_test::morse;

// Steady sound spread over 1100 to 2400 Hz, as an SSTV picture would be.
std::vector<float> wide_band(double seconds, double rate) {
  std::vector<float> out(static_cast<std::size_t>(seconds * rate));
  for (std::size_t i = 0; i < out.size(); ++i) {
    double v = 0;
    // The steps of 25 Hz give 53 sines. Adding hz as a phase in radians keeps them from all
    // starting at zero together and piling up into pulses.
    for (int hz = 1100; hz <= 2400; hz += 25) v += 0.05 * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate + hz);
    out[i] = static_cast<float>(v);
  }
  return out;
}

TEST(CwDecoder, WorksAtAboutTwelveThousandSamplesPerSecond) {
  struct Case {
    std::uint32_t rate;
    double decimated;
    std::size_t replay, stable;
  };
  // The two higher rates are divided by four and the others stay as they are. The replay length is
  // four times the decimated rate and the stable count 0.4 times it: 11025 gives 44100 and 4410.
  const Case cases[] = {{48000, 12000, 48000, 4800}, {44100, 11025, 44100, 4410}, {8000, 8000, 32000, 3200}, {12000, 12000, 48000, 4800}};
  for (const auto& c : cases) {
    const auto d = CwDecoder::with_range(c.rate, 300, 2500);
    EXPECT_EQ(d.decimated_rate(), c.decimated);
    EXPECT_EQ(d.replay_length(), c.replay);
    EXPECT_EQ(d.stable_needed(), c.stable);
  }
}

TEST(CwDecoder, LocksAfterAboutOnePointFourSecondsAndReadsFromTheStart) {
  const double rate = 48000;
  const auto audio = morse("CQ CQ DE DL1ABC K", 20, 700, rate, 0, 0.0, 1.5);
  auto d = CwDecoder::with_range(48000, 300, 2500);
  const std::span<const float> all = audio;
  cw_test::feed(d, all.first(static_cast<std::size_t>(1.0 * rate)), rate);
  EXPECT_EQ(d.text(), "");
  cw_test::feed(d, all.subspan(static_cast<std::size_t>(1.0 * rate), static_cast<std::size_t>(0.35 * rate)), rate);
  // No lock at 1.35 s and a lock by 1.5 s bracket the moment it happens.
  EXPECT_FALSE(d.pitch());
  cw_test::feed(d, all.subspan(static_cast<std::size_t>(1.35 * rate), static_cast<std::size_t>(0.15 * rate)), rate);
  ASSERT_TRUE(d.pitch());
  EXPECT_NEAR(*d.pitch(), 700, 3);
  // At 20 WPM a dot is 60 ms, so the C, 11 dots long, ended at 0.66 s, well before the lock. It
  // can only be read from samples kept and replayed.
  EXPECT_EQ(d.text(), "C");  // the Q is still being sent
  cw_test::feed(d, all.subspan(static_cast<std::size_t>(1.5 * rate)), rate);
  EXPECT_EQ(d.text(), "CQ CQ DE DL1ABC");  // the K has not been closed by a gap yet
  EXPECT_EQ(d.finish(), "CQ CQ DE DL1ABC K");
  EXPECT_NEAR(d.wpm().value_or(0), 20, 2);
}

TEST(CwDecoder, ReadsOurSenderAcrossSpeedsPitchesAndRates) {
  struct Case {
    double wpm, pitch;
    std::uint32_t rate;
    const char* text;
  };
  const Case cases[] = {
      {5, 600, 12000, "TEST 0"},      {8, 400, 8000, "CQ 73"},        {12, 1200, 44100, "QTH BERLIN"},
      {20, 800, 48000, "DE DL1ABC K"}, {30, 500, 48000, "5NN TU"},     {40, 1000, 12000, "RST 599 599"},
      {50, 700, 48000, "CQ CQ DE W1AW"}, {25, 950, 44100, "?/=+.,"}, {6, 1100, 48000, "JOJO 0000"},
  };
  for (const auto& c : cases) {
    const auto audio = morse(c.text, c.wpm, c.pitch, c.rate);
    auto d = CwDecoder::with_range(c.rate, 300, 2500);
    cw_test::feed(d, audio, c.rate);
    EXPECT_EQ(d.finish(), c.text) << c.wpm << " WPM at " << c.pitch << " Hz";
    EXPECT_NEAR(d.pitch().value_or(0), c.pitch, 5) << c.text;
    // The tolerance scales with the speed: 0.75 WPM either way at 5 WPM, 7.5 at 50.
    EXPECT_NEAR(d.wpm().value_or(0), c.wpm, 0.15 * c.wpm) << c.text;
  }
}

TEST(CwDecoder, ReadsFarnsworthSpacing) {
  // Letter and word gaps stretched to the overall speed, however far, keep their meaning.
  struct Case {
    double wpm, spacing;
  };
  const Case cases[] = {{20, 18}, {25, 22}, {20, 13}, {20, 10}, {25, 15}, {12, 5}};
  for (const auto& c : cases) {
    const auto audio = morse("CQ DE DL1ABC", c.wpm, 750, 48000, c.spacing);
    auto d = CwDecoder::with_range(48000, 300, 2500);
    cw_test::feed(d, audio, 48000);
    EXPECT_EQ(d.finish(), "CQ DE DL1ABC") << c.wpm << "/" << c.spacing;
    // The estimate must follow the speed of the characters, not the overall one: for 20/10 it has
    // to lie between 17 and 23.
    EXPECT_NEAR(d.wpm().value_or(0), c.wpm, 0.15 * c.wpm) << c.wpm << "/" << c.spacing;
  }
}

TEST(CwDecoder, ReadsThroughWhiteNoise) {
  struct Case {
    double snr_db;
    double wpm;
    unsigned seed;
  };
  const Case cases[] = {{10, 20, 1}, {10, 25, 2}, {12, 15, 3}, {20, 35, 4}, {12, 5, 5}};
  for (const auto& c : cases) {
    // At 5 WPM a dot lasts 240 ms, so the long text would take about a minute of audio, the short
    // one about 11 seconds.
    const std::string text = c.wpm < 10 ? "TEST 0" : "CQ CQ DE DL1ABC DL1ABC K";
    auto audio = morse(text, c.wpm, 650, 48000);
    // The ratio counts only noise within 500 Hz, while the samples carry it over 24000 Hz, so the
    // total noise power is 48 times the counted part.
    cw_test::add_noise(audio, cw_test::sigma_for_snr(c.snr_db, MorseSender::kLevel, 48000), c.seed);
    EXPECT_EQ(cw_test::decode(audio, 48000), text) << c.snr_db << " dB at " << c.wpm << " WPM";
  }
}

TEST(CwDecoder, KeepsTheLockThroughASmallPitchDrift) {
  auto audio = morse("PARIS PARIS", 20, 700, 12000, 0, 0.5, 0);
  // The lead of 0.42 s is seven dots of 60 ms, a standard word gap, so the two pieces read on as
  // separate words.
  append(audio, morse(" PARIS PARIS", 20, 712, 12000, 0, 0.42, 1.5));
  auto d = CwDecoder::with_range(12000, 300, 2500);
  cw_test::feed(d, audio, 12000);
  EXPECT_EQ(d.finish(), "PARIS PARIS PARIS PARIS");
  // The reported pitch stays at the first lock; following the tone to 712 Hz would fail here.
  EXPECT_NEAR(d.pitch().value_or(0), 700, 3);
}

TEST(CwDecoder, ANewPitchRelocksAndDropsWhatWasPending) {
  auto audio = morse("TEST", 20, 600, 12000, 0, 0.5, 2);
  append(audio, morse("DE DL1ABC DL1ABC", 20, 900, 12000, 0, 0, 1.5));
  auto d = CwDecoder::with_range(12000, 300, 2500);
  // TEST ends about 1.76 s in, so this stops within the silence, before the 900 Hz tone begins.
  cw_test::feed(d, std::span(audio).first(static_cast<std::size_t>(2.5 * 12000)), 12000);
  EXPECT_NEAR(d.pitch().value_or(0), 600, 3);
  EXPECT_EQ(d.text(), "TES");  // the last T waits for the next mark to close it
  cw_test::feed(d, std::span(audio).subspan(static_cast<std::size_t>(2.5 * 12000)), 12000);
  EXPECT_NEAR(d.pitch().value_or(0), 900, 3);
  const auto text = d.finish();
  // Had the pending T been closed by the new tone instead of dropped, the text would hold TEST.
  EXPECT_EQ(text.find("TEST"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("DL1ABC DL1ABC")) << text;
}

TEST(CwDecoder, PausesForWideBandSound) {
  const double rate = 12000;
  // A pitch outside the band is kept, and the pause closes the word being read.
  auto audio = morse("PARIS PARIS", 20, 700, rate, 0, 0.5, 0.1);
  // Only 0.1 s of silence precedes the band, less than the 180 ms letter gap, so the final S is
  // still open when the sound starts.
  append(audio, wide_band(1.5, rate));
  append(audio, morse("TEST TEST TEST", 20, 700, rate, 0, 0, 1.5));
  auto d = CwDecoder::with_range(12000, 300, 2500);
  cw_test::feed(d, audio, rate);
  EXPECT_NEAR(d.pitch().value_or(0), 700, 3);
  auto text = d.finish();
  EXPECT_TRUE(text.starts_with("PARIS PARIS ")) << text;
  // Only the last two words are required, which leaves room for losing the first while the decoder
  // resumes.
  EXPECT_TRUE(text.ends_with("TEST TEST")) << text;

  // A pitch inside the band is dropped with its pending elements.
  audio = morse("PARIS PARIS", 20, 1500, rate, 0, 0.5, 0.1);
  // A fresh decoder, so the 700 Hz lock and its text do not carry over into this half.
  d = CwDecoder::with_range(12000, 300, 2500);
  cw_test::feed(d, audio, rate);
  ASSERT_NEAR(d.pitch().value_or(0), 1500, 3);
  cw_test::feed(d, wide_band(1.0, rate), rate);
  EXPECT_FALSE(d.pitch());
  EXPECT_TRUE(d.pending().empty());
  // Nothing read at the dropped pitch remains in text(), whereas the words at 700 Hz survived the
  // pause.
  EXPECT_EQ(d.text(), "");
  cw_test::feed(d, morse("TEST TEST TEST", 20, 1500, rate, 0, 0, 1.5), rate);
  EXPECT_NEAR(d.pitch().value_or(0), 1500, 3);
  text = d.finish();
  EXPECT_EQ(text.find("PARIS"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("TEST TEST")) << text;
}

TEST(CwDecoder, RefusesKeyingAboveSixtyWpm) {
  // 15 ms dots: "EEEE TTTT" keyed by hand, in a loop long enough to lock.
  std::vector<cw_test::Key> keys{{false, 500}};
  for (int i = 0; i < 30; ++i) {
    // A 15 ms dot means 1200 / 15 = 80 WPM. The 45 ms gaps are three dots, so each mark stands as
    // its own letter.
    for (int k = 0; k < 4; ++k) keys.insert(keys.end(), {{true, 15}, {false, 45}});
    for (int k = 0; k < 4; ++k) keys.insert(keys.end(), {{true, 45}, {false, 45}});
    // With the 45 ms before it this makes 105 ms, seven dots, which is a word gap. One pass lasts
    // 660 ms, the whole loop 19.8 s.
    keys.push_back({false, 60});
  }
  keys.push_back({false, 1000});
  const auto audio = cw_test::keyed(keys, 800, 12000);
  auto d = CwDecoder::with_range(12000, 300, 2500);
  cw_test::feed(d, audio, 12000);
  ASSERT_TRUE(d.wpm());
  // The speed is still reported when it is too high; only the text is withheld.
  EXPECT_GT(*d.wpm(), 60);
  EXPECT_EQ(d.text(), "");
  EXPECT_EQ(d.finish(), "");
}

TEST(CwDecoder, FinishClosesTheCharacterInProgress) {
  const double rate = 12000;
  const auto audio = morse("TEST DE", 20, 700, rate, 0, 0.5, 0);
  auto d = CwDecoder::with_range(12000, 300, 2500);
  // Stop inside the final E's dot... the last 30 ms hold the end of it.
  cw_test::feed(d, std::span(audio).first(audio.size() - static_cast<std::size_t>(0.03 * rate)), rate);
  EXPECT_EQ(d.text(), "TEST D");
  const auto before = d.text();
  // An empty push must change nothing; in particular it must not close the E as finish() does.
  d.push({});
  EXPECT_EQ(d.text(), before);
  EXPECT_EQ(d.finish(), "TEST DE");
}

TEST(CwDecoder, HearsNothingInSilenceOrNoise) {
  for (double sigma : {0.0, 0.02, 0.3}) {
    // Eight seconds is several times the roughly 1.4 s a real tone needs to lock, so a false lock
    // has ample time to show.
    auto audio = cw_test::silence(8, 48000);
    cw_test::add_noise(audio, sigma);
    auto d = CwDecoder::with_range(48000, 300, 2500);
    cw_test::feed(d, audio, 48000);
    EXPECT_FALSE(d.pitch()) << sigma;
    EXPECT_EQ(d.finish(), "") << sigma;
  }
}

}  // namespace
}  // namespace cw
