/*
 * Plays synthetic Morse and silence into an IdListener and checks which picture each
 * identification report is tied to. Samples go in through the Listener fixture, while
 * picture_started, picture_ended and end mark the borders; the reports passed to the callback land
 * in one vector that the tests then inspect. A report is either heard before a picture, with no
 * picture named until the next one starts, or after a saved one, which it names from the start.
 * Order matters: the same sound is ignored or tied to another picture depending on which border
 * call came before it.
 */
#include "cw/id_listener.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cw_audio.hpp"

namespace cw {
namespace {

using cw_test::morse;
using cw_test::silence;

constexpr std::uint32_t kRate = 12000;
const std::string kPicture1 = "sstv://localhost/sstv/one.png";
const std::string kPicture2 = "sstv://localhost/sstv/two.png";

// reports is declared before listener, so it exists before the callback can run. The callback
// holds this, so a Listener has to stay where it was built.
struct Listener {
  std::vector<IdReport> reports;
  IdListener listener{kRate, [this](const IdReport& r) { reports.push_back(r); }};

  void feed(const std::vector<float>& samples) {
    const std::span<const float> all = samples;
    for (std::size_t at = 0; at < all.size(); at += 256) {
      listener.feed(all.subspan(at, std::min<std::size_t>(256, all.size() - at)));
    }
  }
  void feed_silence(double seconds) { feed(silence(seconds, kRate)); }
  std::vector<IdReport> finals() const {
    std::vector<IdReport> out;
    for (const auto& r : reports) {
      if (r.final) out.push_back(r);
    }
    return out;
  }
};

TEST(IdListener, CallSignJustBeforeAPictureBelongsToIt) {
  Listener l;
  l.feed(morse("DE DL1ABC", 20, 800, kRate, 0, 0.5, 0));
  l.feed_silence(5);
  ASSERT_FALSE(l.reports.empty());
  for (const auto& r : l.reports) {
    EXPECT_FALSE(r.final);
    EXPECT_FALSE(r.after);
    EXPECT_EQ(r.picture, "");
  }
  EXPECT_EQ(l.reports.back().text, "DE DL1AB");  // the C is closed by what comes next

  l.listener.picture_started(kPicture1);
  EXPECT_TRUE(l.listener.receiving());
  EXPECT_EQ(l.listener.ident(), nullptr);
  // The reference stays good only while no further report arrives, since push_back may move the
  // vector's storage.
  const auto& last = l.reports.back();
  EXPECT_TRUE(last.final);
  EXPECT_FALSE(last.after);
  EXPECT_EQ(last.picture, kPicture1);
  EXPECT_EQ(last.text, "DE DL1ABC");
  EXPECT_NEAR(last.pitch_hz, 800, 3);
  EXPECT_NEAR(last.wpm, 20, 3);
  EXPECT_EQ(l.finals().size(), 1u);
}

TEST(IdListener, CallSignJustAfterASavedPictureIsItsOwn) {
  Listener l;
  l.listener.picture_started(kPicture1);
  EXPECT_TRUE(l.reports.empty());
  l.feed(cw_test::keyed(std::vector<cw_test::Key>{{true, 300}, {false, 300}}, 1500, kRate));  // picture sound: unheard
  // The receiver ends the picture 2 s after its last line; the call sign started right then.
  const auto call = morse("DE DL1ABC K", 20, 650, kRate, 0, 0, 0);
  // 24000 samples, the same 2 s that picture_ended is told below as 2000. This part is fed while
  // the picture still runs, yet the final text has to start with its DE.
  const auto lag = static_cast<std::size_t>(2 * kRate);
  l.feed(std::vector<float>(call.begin(), call.begin() + lag));
  l.listener.picture_ended(kPicture1, 2000);
  EXPECT_FALSE(l.listener.receiving());
  ASSERT_NE(l.listener.ident(), nullptr);
  EXPECT_TRUE(l.listener.ident()->after);
  l.feed(std::vector<float>(call.begin() + lag, call.end()));
  l.feed_silence(9);

  ASSERT_FALSE(l.reports.empty());
  for (const auto& r : l.reports) {
    EXPECT_TRUE(r.after);
    EXPECT_EQ(r.picture, kPicture1);
  }
  const auto finals = l.finals();
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_EQ(finals[0].text, "DE DL1ABC K");
  // Another waiting identification follows.
  ASSERT_NE(l.listener.ident(), nullptr);
  EXPECT_FALSE(l.listener.ident()->after);
}

TEST(IdListener, CallSignTooLateAfterAPictureWaitsForTheNextAndIsWithdrawn) {
  Listener l;
  l.listener.picture_started(kPicture1);
  l.listener.picture_ended(kPicture1, 0);
  l.feed_silence(12);  // the after-picture identification ends in silence, unheard
  EXPECT_TRUE(l.reports.empty());
  l.feed(morse("DE DL1ABC", 20, 700, kRate, 0, 0, 0));
  l.feed_silence(2);
  ASSERT_FALSE(l.reports.empty());
  for (const auto& r : l.reports) {
    EXPECT_FALSE(r.after);
    EXPECT_EQ(r.picture, "");
  }
  EXPECT_TRUE(l.finals().empty());
  // No picture follows: 20 s after the last new character (the B, closed when the C began
  // about 0.5 s before the end, and heard 1.2 s late) it is withdrawn with an empty text.
  l.feed_silence(18);
  // 20 s of silence so far. By the sum above the limit falls 20 - 0.5 + 1.2 = 20.7 s after the
  // sound, so nothing is final here and one more second crosses it.
  EXPECT_TRUE(l.finals().empty());
  l.feed_silence(1);
  const auto finals = l.finals();
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_EQ(finals[0].text, "");
  EXPECT_FALSE(finals[0].after);
  EXPECT_EQ(finals[0].picture, "");
  // The next picture finds nothing waiting.
  l.listener.picture_started(kPicture2);
  EXPECT_EQ(l.finals().size(), 1u);
}

TEST(IdListener, AnUnsavedPictureHasNoIdentification) {
  Listener l;
  l.listener.picture_started(kPicture1);
  // An empty name means the picture was not saved, so what follows is heard as waiting for the
  // next picture.
  l.listener.picture_ended("", 1500);
  l.feed(morse("TEST", 20, 700, kRate, 0, 0, 3));
  ASSERT_FALSE(l.reports.empty());
  EXPECT_FALSE(l.reports.back().after);
  EXPECT_EQ(l.reports.back().picture, "");
  l.listener.end();  // listening ends: final, without a picture
  EXPECT_TRUE(l.reports.back().final);
  EXPECT_EQ(l.reports.back().text, "TEST");
  EXPECT_EQ(l.reports.back().picture, "");
}

TEST(IdListener, TheLastSecondBeforeAPictureIsNeverHeard) {
  Listener l;
  l.feed(morse("PARIS TEST", 20, 700, kRate, 0, 0.5, 0));
  l.listener.picture_started(kPicture1);
  const auto finals = l.finals();
  ASSERT_EQ(finals.size(), 1u);
  // TEST lasts 21 dots of 60 ms, 1.26 s, so the start of its first T may lie outside the lost last
  // second. Only the prefix is therefore fixed, not the whole text.
  EXPECT_TRUE(finals[0].text.starts_with("PARIS")) << finals[0].text;
  EXPECT_EQ(finals[0].text.find("TEST"), std::string::npos) << finals[0].text;
}

TEST(IdListener, AnAfterPictureIdentificationEndsWhenTheNextPictureStarts) {
  Listener l;
  l.listener.picture_started(kPicture1);
  l.listener.picture_ended(kPicture1, 0);
  l.feed(morse("DE DL1ABC", 20, 700, kRate, 0, 0, 2.5));
  // The new picture closes the identification still tied to the first one, so the report must
  // carry the old name.
  l.listener.picture_started(kPicture2);
  const auto finals = l.finals();
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_EQ(finals[0].picture, kPicture1);
  EXPECT_TRUE(finals[0].after);
  EXPECT_EQ(finals[0].text, "DE DL1ABC");
  // Ending listening with nothing running sends nothing more.
  l.listener.end();
  EXPECT_EQ(l.finals().size(), 1u);
}

}  // namespace
}  // namespace cw
