/*
 * Builds senders from text and checks the list of tone and silence elements, the text position of
 * each, and the samples made from them. with_spacing turns the text into elements or gives an
 * error string; read then fills buffers from those elements until it returns nothing, moving
 * position() along. The helpers make, shape and read_all cover these steps, so a test can compare
 * spellings as strings or measure the finished sound. Holding changes only what sounds in the
 * silences.
 */
#include "cw/morse_sender.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace cw {
namespace {

MorseSender make(std::string_view text, double wpm = 20, double spacing = 20, double rate = 8000) {
  auto sender = MorseSender::with_spacing(text, wpm, spacing, 700, rate);
  EXPECT_TRUE(sender) << sender.error();
  return std::move(*sender);
}

// The elements as text: "t" and "s" with their length in microseconds.
std::string shape(const MorseSender& sender) {
  std::string out;
  for (const auto& e : sender.elements()) {
    out += (e.tone ? "t" : "s") + std::to_string(std::lround(e.seconds * 1e6)) + " ";
  }
  return out;
}

// 333 does not divide a dot of 480 samples at 8000 Hz, so blocks end inside elements. The block
// must not be zero: an empty buffer gives 0, which does not end the loop.
std::vector<float> read_all(MorseSender& sender, std::size_t block = 333) {
  std::vector<float> all;
  std::vector<float> buffer(block);
  while (auto n = sender.read(buffer)) all.insert(all.end(), buffer.begin(), buffer.begin() + *n);
  return all;
}

TEST(MorseSender, SosAtTwentyWpm) {
  const auto sender = make("SOS");
  EXPECT_EQ(shape(sender),
            "t60000 s60000 t60000 s60000 t60000 s180000 "
            "t180000 s60000 t180000 s60000 t180000 s180000 "
            "t60000 s60000 t60000 s60000 t60000 ");
  // 5 + 3 + 11 + 3 + 5 = 27 dots of 60 ms.
  EXPECT_NEAR(sender.seconds(), 1.62, 1e-12);
  EXPECT_EQ(sender.length(), 3u);
}

TEST(MorseSender, FarnsworthStretchesOnlyTheGaps) {
  const auto sender = make("EE E", 20, 10);
  // PARIS with its word gap is 31 units of marks and inner gaps plus 19 of letter and word gaps.
  // At 10 WPM a word takes 6 s; 31 units at 60 ms use 1.86 s, and the other 4.14 s shared by 19
  // give 0.21789 s.
  const double unit = (1200.0 - 372.0) / 200.0 / 19.0;
  const auto e = sender.elements();
  ASSERT_EQ(e.size(), 5u);
  EXPECT_NEAR(e[0].seconds, 0.06, 1e-12);
  EXPECT_NEAR(e[1].seconds, 3 * unit, 1e-12);
  EXPECT_NEAR(e[3].seconds, 7 * unit, 1e-12);
  EXPECT_NEAR(unit, 0.21789, 1e-5);
}

TEST(MorseSender, RefusesSpeedsAndSharesOutOfRange) {
  struct Case {
    double wpm, spacing;
    const char* error;
  };
  // The limits themselves pass below: 5 and 60 WPM, and spacing from 2 up to the character speed.
  // NaN needs its own case because every ordered comparison with it is false.
  const Case cases[] = {
      {4.9, 4.9, "WPM 4.9"},
      {60.1, 20, "WPM 60.1"},
      {NAN, 20, "WPM NaN"},
      {20, 1.5, "spacing WPM 1.5 against 20.0"},
      {20, 21, "spacing WPM 21.0 against 20.0"},
      {7, 7.5, "spacing WPM 7.5 against 7.0"},
  };
  for (const auto& c : cases) {
    const auto sender = MorseSender::with_spacing("A", c.wpm, c.spacing, 700, 8000);
    ASSERT_FALSE(sender) << c.error;
    EXPECT_EQ(sender.error(), c.error);
  }
  EXPECT_TRUE(MorseSender::with_spacing("A", 5, 2, 700, 8000));
  EXPECT_TRUE(MorseSender::with_spacing("A", 60, 60, 700, 8000));

  EXPECT_EQ(make("A").hold_share(1.5).error(), "hold share 1.5");
  EXPECT_EQ(make("A").hold_share(-1).error(), "hold share -1.0");
  EXPECT_TRUE(make("A").hold_share(1));
}

TEST(MorseSender, SpellingsThatSendTheSameElements) {
  struct Case {
    const char* text;
    const char* same_as;
  };
  const Case cases[] = {
      {"a b", "A   B"},
      {"a\t\n b", "A B"},
      {"<sk>", "\u2028<SK>\u3000"},
      {"<AR>", "+"},                // an unlisted prosign runs its letters together
      {"<A R>", "A R"},             // white space inside: ordinary brackets, skipped
      {"<>E", "E"},                 // empty brackets are ordinary too
      {"<\u00C4>E", "E"},           // a bracketed character without a code
      {"#\u00E9 A", "A"},           // characters and words without codes are dropped
      {"<<SK>", "<SK>"},
      {"\u017Fos", "SOS"},
  };
  for (const auto& c : cases) EXPECT_EQ(shape(make(c.text)), shape(make(c.same_as))) << c.text;
  EXPECT_EQ(make("<sk>").elements().size(), 11u);  // ...-.- as one character: 6 marks, 5 gaps
}

TEST(MorseSender, PositionsCountUtf16Units) {
  const auto sender = make("\U0001F600E");
  EXPECT_EQ(sender.length(), 3u);
  ASSERT_EQ(sender.positions().size(), 1u);
  // The emoji takes a surrogate pair, units 0 and 1.
  EXPECT_EQ(sender.positions()[0], 2u);

  auto words = make("AB <KN>");
  // A gap carries the position of the character after it: 3 elements for A, 1 + 7 for B, then 1 +
  // 9 for the prosign at unit 3, after the space.
  const std::vector<std::uint64_t> expected{0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};
  EXPECT_EQ(std::vector<std::uint64_t>(words.positions().begin(), words.positions().end()), expected);

  // Progress moves forward block by block and ends at the length.
  std::vector<float> buffer(100);
  std::uint64_t last = 0;
  EXPECT_EQ(words.position()->load(), 0u);
  while (words.read(buffer)) {
    const auto now = words.position()->load();
    EXPECT_GE(now, last);
    last = now;
  }
  // 7 must already show after the last block that held samples, since the loop does not look again
  // once read gives nothing.
  EXPECT_EQ(last, 7u);
}

TEST(MorseSender, NothingToSendEndsAtOnce) {
  auto sender = make("#\u00E9");
  EXPECT_TRUE(sender.elements().empty());
  EXPECT_EQ(sender.position()->load(), 2u);
  std::vector<float> buffer(10);
  EXPECT_FALSE(sender.read(buffer));
  EXPECT_EQ(sender.seconds(), 0.0);
}

TEST(MorseSender, TonesAreShapedAndSilencesQuietOrHeld) {
  const double rate = 8000;
  for (bool hold : {false, true}) {
    auto sender = make("PARIS", 20, 20, rate);
    sender.set_hold(hold);
    if (hold) sender = *std::move(sender).hold_share(0.1);
    const auto elements = std::vector<MorseElement>(sender.elements().begin(), sender.elements().end());
    auto empty = std::span<float>();
    EXPECT_EQ(sender.read(empty), 0u);
    const auto samples = read_all(sender);

    std::size_t at = 0;
    for (const auto& e : elements) {
      const auto n = static_cast<std::size_t>(e.seconds * rate);
      ASSERT_LE(at + n, samples.size());
      const auto part = std::span(samples).subspan(at, n);
      float peak = 0;
      for (float v : part) peak = std::max(peak, std::abs(v));
      // Each element begins and ends at zero, so neighbours join without a jump, the held silences
      // too.
      EXPECT_EQ(part.front(), 0.0f);
      EXPECT_EQ(part.back(), 0.0f);
      if (e.tone) {
        EXPECT_NEAR(peak, 0.7, 0.01);
      } else if (hold) {
        EXPECT_NEAR(peak, 0.07, 0.002);
      } else {
        EXPECT_EQ(peak, 0.0f);
      }
      at += n;
    }
    EXPECT_EQ(at, samples.size());
  }
}

TEST(MorseSender, HoldToneSitsAt2900Hz) {
  const double rate = 48000;
  auto sender = *std::move(*MorseSender::with_spacing("E E", 20, 20, 700, rate)).hold_share(0.5);
  sender.set_hold(true);
  const auto samples = read_all(sender, 4096);
  // The word gap: 420 ms after the first 60 ms dot; look at its steady middle.
  const auto gap = std::span(samples).subspan(static_cast<std::size_t>(0.1 * rate),
                                               static_cast<std::size_t>(0.3 * rate));
  // The window runs from 100 to 400 ms, inside the gap from 60 to 480 ms, and holds 870 whole
  // cycles of 2900 Hz. Summing against cosine and sine makes the result independent of the phase.
  double i = 0, q = 0, power = 0;
  for (std::size_t k = 0; k < gap.size(); ++k) {
    const double w = 2 * M_PI * 2900 * static_cast<double>(k) / rate;
    i += gap[k] * std::cos(w);
    q += gap[k] * std::sin(w);
    power += gap[k] * gap[k];
  }
  // For a pure tone of amplitude A over n samples both this and power come to A * A * n / 2, so
  // the ratio is 1; the last check turns power back into A = 0.7 * 0.5.
  const double tone_power = 2 * (i * i + q * q) / static_cast<double>(gap.size());
  EXPECT_NEAR(tone_power / power, 1.0, 0.01);
  EXPECT_NEAR(std::sqrt(2 * power / static_cast<double>(gap.size())), 0.35, 0.01);
}

}  // namespace
}  // namespace cw
