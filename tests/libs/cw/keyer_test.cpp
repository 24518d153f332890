/*
 * Feeds sound sample by sample into a CwKeyer and checks the marks and spaces it adds to a
 * CwTiming. The keyer first needs a pitch from reset_at and then signal levels, low() and high(),
 * before it can tell tone from silence. The helper key() therefore plays the same sound twice,
 * while other tests stop after one pass to look at the state in between.
 */
#include "cw/keyer.hpp"

#include <gtest/gtest.h>

#include "cw_audio.hpp"

namespace cw {
namespace {

constexpr double kRate = 12000;

// As the decoder does at a lock: one pass to learn the levels, one to read.
CwTiming key(std::span<const float> samples, double pitch, CwKeyer& keyer) {
  CwTiming timing;
  keyer.reset_at(pitch);
  keyer.set_emitting(false);
  for (float x : samples) keyer.push(x, timing);
  keyer.restart_keying();
  keyer.set_emitting(true);
  for (float x : samples) keyer.push(x, timing);
  // Hands over the element still running when the sound stops, which no later change of the key
  // would close.
  keyer.end_element(timing);
  return timing;
}

TEST(CwKeyer, ReadsKeyingIntoElements) {
  struct Case {
    const char* text;
    double wpm;
    double pitch;
  };
  // Slow dash-heavy characters fill most of the level window with tone.
  const Case cases[] = {{"PARIS PARIS", 20, 700}, {"0000 TEST", 5, 600}, {"5NN TU", 40, 1100}};
  for (const auto& c : cases) {
    const auto audio = cw_test::morse(c.text, c.wpm, c.pitch, kRate);
    CwKeyer keyer(kRate);
    const auto timing = key(audio, c.pitch, keyer);
    ASSERT_TRUE(timing.dot()) << c.text;
    // 1200 / WPM is the dot in ms: 60, 240 and 30 here, each allowed 10 percent.
    EXPECT_NEAR(*timing.dot(), 1200 / c.wpm, 0.1 * 1200 / c.wpm) << c.text;
    EXPECT_EQ(timing.text(true), c.text);
  }
}

TEST(CwKeyer, MarksAndSpacesKeepTheirLengths) {
  const auto audio = cw_test::morse("T E", 20, 700, kRate, 0, 1.0, 0.5);
  CwKeyer keyer(kRate);
  const auto timing = key(audio, 700, keyer);
  ASSERT_EQ(timing.elements().size(), 4u);  // the last: the silence after, ended by hand
  EXPECT_NEAR(timing.elements()[0].ms, 180, 8);
  EXPECT_NEAR(timing.elements()[1].ms, 420, 8);
  EXPECT_NEAR(timing.elements()[2].ms, 60, 8);
}

TEST(CwKeyer, NoiseAloneNeverKeys) {
  auto audio = cw_test::silence(5, kRate);
  cw_test::add_noise(audio, 0.3);
  CwKeyer keyer(kRate);
  const auto timing = key(audio, 700, keyer);
  EXPECT_TRUE(timing.marks().empty());
  // A level above zero shows that the noise was measured, so the missing marks are a decision and
  // not a lack of data.
  EXPECT_GT(keyer.low(), 0);
}

TEST(CwKeyer, DecidesNothingBeforeItHasLevels) {
  const cw_test::Key keys[] = {{true, 100}, {false, 100}, {true, 100}};
  const auto audio = cw_test::keyed(keys, 700, kRate);
  CwKeyer keyer(kRate);
  CwTiming timing;
  keyer.reset_at(700);
  for (float x : audio) keyer.push(x, timing);
  EXPECT_FALSE(keyer.key_down());
  EXPECT_EQ(keyer.high(), 0);
  EXPECT_TRUE(timing.elements().empty());

  // Without a pitch it stays silent whatever it hears.
  CwKeyer deaf(kRate);
  const auto more = cw_test::morse("EEEE", 20, 700, kRate);
  // No reset_at() was called on this keyer; timing is shared with the first one and still empty.
  for (float x : more) deaf.push(x, timing);
  EXPECT_FALSE(deaf.key_down());
  EXPECT_TRUE(timing.elements().empty());
}

TEST(CwKeyer, LearningPassEmitsNothing) {
  const auto audio = cw_test::morse("TEST", 20, 700, kRate);
  CwKeyer keyer(kRate);
  CwTiming timing;
  keyer.reset_at(700);
  keyer.set_emitting(false);
  for (float x : audio) keyer.push(x, timing);
  EXPECT_TRUE(timing.elements().empty());
  EXPECT_GT(keyer.high(), 10 * keyer.low());
}

}  // namespace
}  // namespace cw
