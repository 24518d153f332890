/*
 * Checks how CwOverReader cuts a stream of Morse into overs and reports the growing text of each.
 * The Reader fixture feeds sound in blocks and collects the reports; of_over picks out those of
 * one over by its number. An over closes either after six seconds of quiet or through end(), and
 * its last report is the final one. A last test covers element_pattern, which draws elements as
 * dots, dashes and gaps.
 */
#include "cw/over_reader.hpp"

#include <vector>

#include <gtest/gtest.h>

#include "cw_audio.hpp"

namespace cw {
namespace {

using cw_test::append;
using cw_test::morse;

constexpr std::uint32_t kRate = 12000;

struct Reader {
  std::vector<CwHeard> heard;
  // Each call of the clock moves it on by 1000, so equal started_at values show that the start
  // time is kept and not read anew for each report.
  std::uint64_t clock = 1'700'000'000'000;
  CwOverReader reader{kRate, 300, 2500, [this] { return clock += 1000; },
                      [this](const CwHeard& h) { heard.push_back(h); }};

  void feed(std::span<const float> samples) {
    for (std::size_t at = 0; at < samples.size(); at += 240) {
      reader.push(samples.subspan(at, std::min<std::size_t>(240, samples.size() - at)));
    }
  }
  std::vector<CwHeard> of_over(std::uint32_t over) const {
    std::vector<CwHeard> out;
    for (const auto& h : heard) {
      if (h.over == over) out.push_back(h);
    }
    return out;
  }
};

TEST(CwOverReader, ReadsOverByOverThroughAPitchChange) {
  auto audio = morse("CQ DE DL1ABC", 20, 600, kRate, 0, 0.5, 0);
  append(audio, cw_test::silence(6.5, kRate));
  append(audio, morse("TEST K", 25, 950, kRate, 0, 0, 1.0));
  Reader r;
  r.feed(audio);
  r.reader.end();

  const auto first = r.of_over(1);
  ASSERT_GE(first.size(), 2u);
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i].started_at, first[0].started_at);
    EXPECT_EQ(first[i].final, i + 1 == first.size());
    EXPECT_FALSE(first[i].text.empty());
  }
  EXPECT_EQ(first.back().text, "CQ DE DL1ABC");
  EXPECT_NEAR(first.back().pitch_hz, 600, 3);
  EXPECT_NEAR(first.back().wpm, 20, 3);

  const auto second = r.of_over(2);
  ASSERT_GE(second.size(), 2u);
  EXPECT_GT(second[0].started_at, first[0].started_at);
  EXPECT_TRUE(second.back().final);
  EXPECT_EQ(second.back().text, "TEST K");
  EXPECT_NEAR(second.back().pitch_hz, 950, 3);
  EXPECT_NEAR(second.back().wpm, 25, 4);
  EXPECT_EQ(r.heard.size(), first.size() + second.size());
  EXPECT_FALSE(r.reader.in_over());
}

TEST(CwOverReader, AnOverEndsAfterSixQuietSeconds) {
  auto audio = morse("TEST", 20, 700, kRate, 0, 0.5, 0);
  Reader r;
  r.feed(audio);
  r.feed(cw_test::silence(5.5, kRate));
  ASSERT_FALSE(r.heard.empty());
  EXPECT_FALSE(r.heard.back().final);
  EXPECT_EQ(r.heard.back().text, "TES");  // the T is closed only by the end of the over
  r.feed(cw_test::silence(1.0, kRate));
  EXPECT_TRUE(r.heard.back().final);
  EXPECT_EQ(r.heard.back().text, "TEST");
  EXPECT_FALSE(r.reader.in_over());
  const auto count = r.heard.size();
  r.reader.end();  // nothing running: no report
  // Longer than the six-second limit, yet silence alone neither opens an over nor reports one.
  r.feed(cw_test::silence(7, kRate));
  EXPECT_EQ(r.heard.size(), count);
  EXPECT_EQ(r.reader.over(), 1u);
}

TEST(CwElementPattern, ShowsTheNewestDotsAndDashes) {
  struct Case {
    const char* name;
    std::vector<CwElement> elements;
    const char* pattern;
    double word_gap = 300;
  };
  // Eleven dashes with word gaps draw 41 characters. Cutting to the newest 40 removes the first
  // dash, and the separator then left in front goes too, which leaves ten dashes in 37.
  std::vector<CwElement> long_one;
  for (int i = 0; i < 10; ++i) long_one.insert(long_one.end(), {{true, 180}, {false, 420}});
  long_one.push_back({true, 180});
  const std::vector<Case> cases{
      {"gaps", {{true, 60}, {false, 60}, {true, 180}, {false, 180}, {true, 60}, {false, 420}, {true, 180}}, ".- . / -"},
      {"no gap before the first mark", {{false, 400}, {true, 60}, {false, 150}}, ". "},
      {"nothing", {}, ""},
      {"cut to 40", long_one, "- / - / - / - / - / - / - / - / - / -"},
      {"stretched gaps", {{true, 60}, {false, 650}, {true, 180}, {false, 1500}, {true, 60}}, ". - / .", 1100},
  };
  // In the stretched case the limit of 1100 makes 650 ms a character gap and 1500 ms a word gap;
  // with the default of 300 both would be word gaps.
  for (const auto& c : cases) EXPECT_EQ(element_pattern(c.elements, 60, c.word_gap), c.pattern) << c.name;
  EXPECT_EQ(element_pattern(cases[0].elements, 60), cases[0].pattern);  // five dots by default
}

}  // namespace
}  // namespace cw
