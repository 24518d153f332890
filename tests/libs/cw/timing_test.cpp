#include "cw/timing.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace cw {
namespace {

// Elements of a code text at a dot length: "." and "-" marks, " " a character gap, "/" a word
// gap, marks inside a character separated by one dot of space. `stretch` lengthens the
// character and word gaps alone, as Farnsworth spacing does.
std::vector<CwElement> elements_of(std::string_view codes, double dot, double stretch = 1) {
  std::vector<CwElement> out;
  for (char c : codes) {
    if (c == ' ' || c == '/') {
      out.back().ms = (c == ' ' ? 3 : 7) * dot * stretch;
      continue;
    }
    out.push_back({true, (c == '.' ? 1 : 3) * dot});
    out.push_back({false, dot});
  }
  return out;
}

CwTiming fed(std::span<const CwElement> elements) {
  CwTiming timing;
  for (const auto& e : elements) timing.add(e.mark, e.ms);
  return timing;
}

TEST(CwTiming, ReadsTwentyWpmKeying) {
  // P A R I S / ? : with the last character still open
  const auto elements = elements_of(".--. .- .-. .. .../-.--.", 60);
  auto timing = fed(std::span(elements).first(elements.size() - 1));
  ASSERT_TRUE(timing.dot());
  EXPECT_NEAR(*timing.dot(), 60, 1e-9);
  EXPECT_NEAR(1200 / *timing.dot(), 20, 1e-9);
  EXPECT_EQ(timing.text(false), "PARIS");
  EXPECT_EQ(timing.text(true), "PARIS <KN>");
}

TEST(CwTiming, DecodesPatternsWithTheTable) {
  struct Case {
    const char* codes;
    bool final;
    const char* text;
  };
  const Case cases[] = {
      {"-.--.", true, "<KN>"},
      {"........", true, "*"},
      {"... --- ...", false, "SO"},
      {"... --- ...", true, "SOS"},
      {".- -.../-.-.", true, "AB C"},
  };
  for (const auto& c : cases) {
    auto elements = elements_of(c.codes, 50);
    elements.pop_back();  // the trailing one-dot space
    EXPECT_EQ(timing::decode(elements, c.final, 50), c.text) << c.codes;
  }
  // A word gap with no character before it still gives its space.
  const std::vector<CwElement> gaps{{true, 50}, {false, 400}, {false, 400}};
  EXPECT_EQ(timing::decode(gaps, true, 50), "E  ");
}

TEST(CwTiming, EstimatesTheDotFromMarksAndGaps) {
  struct Case {
    const char* name;
    std::vector<CwElement> elements;
    double dot;
  };
  const std::vector<Case> cases{
      {"only dots", elements_of(". .. ... ....", 60), 60},
      {"only dashes", elements_of("- -- ---", 180 / 3.0), 60},
      {"one short mark, no gap", {{true, 80}}, 80},
      {"one long mark, no gap", {{true, 150}}, 50},
      {"dots and dashes", elements_of(".- -... -.-.", 60), 60},
      {"noise spikes and dots", {{true, 10}, {false, 100}, {true, 100}, {false, 100}, {true, 10}, {false, 100}, {true, 100}}, 100},
  };
  for (const auto& c : cases) {
    const auto timing = fed(c.elements);
    ASSERT_TRUE(timing.dot()) << c.name;
    EXPECT_NEAR(*timing.dot(), c.dot, 1e-9) << c.name;
  }
  EXPECT_FALSE(CwTiming().estimate_dot());
}

TEST(CwTiming, AbsorbsBlips) {
  CwTiming timing;
  timing.add(false, 500);  // silence before the first mark is not kept
  timing.add(true, 100);
  EXPECT_NEAR(*timing.dot(), 100.0 / 3, 1e-9);  // blip limit 10 ms
  timing.add(false, 3);
  timing.add(true, 77);
  ASSERT_EQ(timing.elements().size(), 1u);
  EXPECT_TRUE(timing.elements()[0].mark);
  EXPECT_EQ(timing.elements()[0].ms, 180);
  EXPECT_EQ(timing.marks(), std::vector<double>{180});

  // A spike inside a space belongs to the space.
  timing.add(false, 60);
  timing.add(true, 5);
  timing.add(false, 100);
  ASSERT_EQ(timing.elements().size(), 2u);
  EXPECT_EQ(timing.elements()[1].ms, 165);
  timing.add(true, 0);  // nothing
  EXPECT_EQ(timing.elements().size(), 2u);
}

TEST(CwTiming, FastDotsAfterAFirstDashAreNotBlips) {
  // 50 WPM as a keyer measures it: marks a little short, gaps a little long.
  const std::vector<CwElement> c{{true, 68}, {false, 28}, {true, 20}, {false, 28}, {true, 68}, {false, 28}, {true, 20}};
  EXPECT_EQ(fed(c).text(true), "C");
}

TEST(CwTiming, CommitsALongOverAtAWordGap) {
  CwTiming timing;
  // 75 words "EE": E gap E word-gap = 4 elements each, 300 elements in all, then more "E"s.
  std::vector<CwElement> elements;
  for (int i = 0; i < 200; ++i) {
    elements.push_back({true, 60});
    elements.push_back({false, (i % 2 == 1) ? 420.0 : 180.0});
  }
  ASSERT_EQ(elements.size(), 400u);
  for (const auto& e : elements) timing.add(e.mark, e.ms);
  EXPECT_EQ(timing.committed(), "");
  EXPECT_EQ(timing.elements().size(), 400u);
  timing.add(true, 60);  // the 401st element
  // The first word gap at index 100 or later is at 103 (every fourth element from 3).
  EXPECT_EQ(timing.elements().size(), 401u - 104u);
  std::string expected;
  for (int i = 0; i < 26; ++i) expected += "EE ";
  EXPECT_EQ(timing.committed(), expected);
  EXPECT_EQ(timing.text(false).substr(0, 8), "EE EE EE");
  EXPECT_EQ(timing.text(false).back(), 'E');  // trimmed, single spaces
  EXPECT_EQ(timing.text(false).find("  "), std::string::npos);
}

TEST(CwTiming, LearnsTheWordGapFromTheLongSpaces) {
  // C Q / D E / D L 1 A B C / 7 3 with its character and word gaps stretched.
  const std::string_view codes = "-.-. --.-/-.. ./-.. .-.. .---- .- -... -.-./--... ...--";
  struct Case {
    const char* name;
    double stretch;
  };
  const Case cases[] = {
      {"standard", 1},
      {"a little slow", 1.4},
      {"20/13 WPM", 7.25 / 3},
      {"25/15 WPM", 8.3 / 3},
      {"20/10 WPM", 10.9 / 3},
      {"18/5 WPM", 23.7 / 3},
  };
  for (const auto& c : cases) {
    const auto timing = fed(elements_of(codes, 60, c.stretch));
    EXPECT_NEAR(timing.dot().value_or(0), 60, 1e-9) << c.name;
    EXPECT_EQ(timing.text(true), "CQ DE DL1ABC 73") << c.name;
  }
  // Standard timing keeps its threshold of five dots.
  EXPECT_EQ(fed(elements_of(codes, 60)).word_gap(), 300);
}

TEST(CwTiming, KeepsFiveDotsWithoutLettersAndWordsToTellApart) {
  // One-letter words at 20 WPM give long spaces that stretched letter gaps could also give;
  // neither they nor a silence or pauses among them are letters and words to learn from.
  struct Case {
    const char* name;
    std::vector<double> gaps;
    double tail;
  };
  const Case cases[] = {
      {"word gaps", {420, 420, 420, 420}, 60},
      {"uneven word gaps", {390, 450, 400, 440}, 60},
      {"a silence at the end", {420, 420, 420, 420}, 1500},
      {"a pause inside", {420, 3000, 420, 420}, 60},
      {"a word gap and pauses", {420, 1200, 1200, 1200}, 60},
  };
  for (const auto& c : cases) {
    std::vector<CwElement> elements;
    for (double gap : c.gaps) elements.insert(elements.end(), {{true, 60}, {false, gap}});
    elements.insert(elements.end(), {{true, 60}, {false, c.tail}});
    const auto timing = fed(elements);
    EXPECT_EQ(timing.text(true), "E E E E E") << c.name;
    EXPECT_EQ(timing.word_gap(), 300) << c.name;
  }
}

TEST(CwTiming, KeepsTheWordsOfAStretchedOverAcrossCommits) {
  std::string codes;
  std::string expected;
  for (int i = 0; i < 25; ++i) {
    codes += "-.-. --.-/-.. ./-.. .-.. .---- .- -... -.-./";
    expected += "CQ DE DL1ABC ";
  }
  const auto timing = fed(elements_of(codes, 50, 3));
  EXPECT_FALSE(timing.committed().empty());
  EXPECT_TRUE(timing.committed().ends_with("DL1ABC ")) << timing.committed();
  EXPECT_EQ(timing.text(true) + " ", expected);
}

TEST(CwTiming, ResetKeepsTheCommittedText) {
  auto timing = fed(elements_of(".- .-", 60));
  timing.reset();
  EXPECT_FALSE(timing.dot());
  EXPECT_TRUE(timing.elements().empty());
  EXPECT_TRUE(timing.marks().empty());
  EXPECT_EQ(timing.text(true), "");
}

}  // namespace
}  // namespace cw
