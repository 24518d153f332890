// A Morse text to send: its options with their defaults and refusals, the length estimate, and
// the sound with its silences and its place in the text.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cw/commands.hpp"
#include "cw/send_request.hpp"

namespace cw {
namespace {

using nlohmann::json;

TEST(CwSendRequest, SecondsOfCqAt20Wpm) {
  // 27 dots of 0.06 s and the 0.5 s of silence around them, whatever the pitch and hold.
  for (const json& extra : {json::object(), json{{"pitchHz", 450}, {"hold", true}, {"holdLevel", 1}}}) {
    json options = {{"text", "CQ"}, {"wpm", 20}, {"spacingWpm", 0}, {"pitchHz", 700}};
    // Keys in extra replace those of the same name, so the second round has a pitch of 450 instead
    // of 700.
    options.update(extra);
    auto answer = cw_send_seconds(options);
    ASSERT_TRUE(answer) << answer.error();
    // C takes 11 dots, the gap between letters 3 and Q 13, which makes 27. At 20 WPM that is 27 *
    // 0.06 = 1.62 s, and 2.12 s with the silence.
    EXPECT_NEAR(answer->get<double>(), 2.12, 1e-9) << extra.dump();
  }
}

TEST(CwSendRequest, OptionsAndTheirRefusals) {
  struct Case {
    json options;
    std::string error;  // empty: accepted
    // This and hold_level are compared only for accepted options; refused cases leave them at 0.
    double spacing_wpm = 0;
    double hold_level = 0;
  };
  const json base = {{"text", "CQ"}, {"wpm", 20}, {"pitchHz", 700}};
  auto with = [&](json more) {
    json o = base;
    o.update(more);
    return o;
  };
  // A spacing that is missing or negative becomes the WPM, here 20, while one above the WPM is
  // refused. A hold level outside its range is not refused but replaced by 0.1, as 1.5 and -0.2
  // show; 1 is still kept.
  const Case cases[] = {
      {base, "", 20, 0.1},
      {with({{"spacingWpm", -3}, {"holdLevel", 1}}), "", 20, 1},
      {with({{"spacingWpm", 10}, {"holdLevel", 1.5}}), "", 10, 0.1},
      {with({{"holdLevel", -0.2}}), "", 20, 0.1},
      {with({{"spacingWpm", 30}}), "Could not send CW: spacing WPM 30.0 against 20.0"},
      {with({{"wpm", 4}}), "Could not send CW: WPM 4.0"},
      {{{"wpm", 20}, {"pitchHz", 700}}, "invalid args `options` for command `cw_send_seconds`: missing field `text`"},
      {with({{"wpm", "20"}}),
       "invalid args `options` for command `cw_send_seconds`: invalid type: string \"20\", expected f64 for field `wpm`"},
      {with({{"channel", -1}}),
       "invalid args `options` for command `cw_send_seconds`: invalid type: integer `-1`, expected u32 for field `channel`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.dump());
    auto answer = cw_send_seconds(c.options);
    if (!c.error.empty()) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), c.error);
      continue;
    }
    ASSERT_TRUE(answer) << answer.error();
    // The command answers with a length only, so the values that were filled in are read from the
    // request itself.
    auto read = read_send_options(c.options);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->request.spacing_wpm, c.spacing_wpm);
    EXPECT_EQ(read->request.hold_level, c.hold_level);
  }
}

// Reads until the source gives no count any more. A block may be filled only in part, so just its
// first *n samples are taken.
std::vector<float> all_of(sstv_modem::AudioSource& source) {
  std::vector<float> out, block(1000);
  while (auto n = source.read(block)) out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(*n));
  return out;
}

TEST(CwSendRequest, TheSoundIsSilenceMorseSilenceAndAsLongAsTheEstimate) {
  SendRequest r{.text = "CQ", .wpm = 20, .spacing_wpm = 20, .pitch_hz = 700, .hold_level = 0.1, .hold = false};
  constexpr double kRate = 8000;
  auto made = sound(r, kRate);
  ASSERT_TRUE(made);
  const auto samples = all_of(*made->sequence);
  EXPECT_NEAR(static_cast<double>(samples.size()), *seconds(r) * kRate, 2);
  // At 8000 Hz the 2400 samples of the lead are 0.3 s and the 1600 of the tail 0.2 s, together the
  // half second that the estimate adds.
  for (std::size_t i = 0; i < 2400; ++i) ASSERT_EQ(samples[i], 0.0f) << "lead silence at " << i;
  for (std::size_t i = samples.size() - 1600; i < samples.size(); ++i) ASSERT_EQ(samples[i], 0.0f) << "tail at " << i;
  EXPECT_NE(samples[2400 + 200], 0.0f) << "the first dash starts after the lead";
  // The sound has been read to its end, so the position equals the length of "CQ".
  EXPECT_EQ(made->position->load(), 2u);

  // A text without any Morse character: half a second of silence, and its end reached.
  r.text = "#";
  auto nothing = sound(r, kRate);
  ASSERT_TRUE(nothing);
  EXPECT_EQ(all_of(*nothing->sequence).size(), 4000u);
  // The position counts characters of the text, also one that has no Morse, so "#" ends at 1.
  EXPECT_EQ(nothing->position->load(), 1u);
}

}  // namespace
}  // namespace cw
