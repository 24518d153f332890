// CW listening on the shared input, fed by a fake sound input that streams Morse from
// ebook2cw, an independent generator: overs and their reports, the final report of a stop,
// statistics, the pitch range, and a failing input.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cw/manager.hpp"
#include "event_log.hpp"
#include "fake_opener.hpp"
#include "peer_audio.hpp"

namespace cw {
namespace {

using nlohmann::json;
using Stats = nlohmann::ordered_json;

constexpr std::uint32_t kRate = 48000;
// Half a second of sound at kRate.
constexpr std::size_t kBlock = 24000;

std::vector<float> silence(double seconds) { return std::vector<float>(static_cast<std::size_t>(seconds * kRate), 0.0f); }

std::vector<float> joined(std::initializer_list<std::vector<float>> pieces) {
  std::vector<float> all;
  for (const auto& p : pieces) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The speed of 20 WPM and the pitch of 700 Hz set here are what the tests later expect to be
// measured, within 3 WPM and 25 Hz. A wrong rate is reported but does not end the test, because
// EXPECT_EQ lets the function go on and return its samples.
std::vector<float> morse(const std::string& text) {
  auto sound = cw_test::ebook2cw(text, 20, 700, kRate);
  EXPECT_EQ(sound.rate, kRate) << "ebook2cw and sox make the Morse";
  return sound.samples;
}

// A CW manager on a shared input whose sound comes from a fake opener, with a log of the events it
// sends. The order of the members matters: the input is made from the opener, and the manager from
// the input.
struct Listener {
  test_support::FakeOpener opener;
  std::shared_ptr<listen_input::ListenInput> input = std::make_shared<listen_input::ListenInput>(opener.opener());
  std::shared_ptr<CwManager> cw = std::make_shared<CwManager>(input);
  test_support::EventLog events;
  std::atomic<std::uint64_t> wall{1000};  // each over starts a second after the one before

  std::expected<std::string, std::string> start(StartOptions options = {}) {
    common::Clocks clock = common::Clocks::system();
    // Adds first and returns the new value, so the first reading is 2000 and the second 3000.
    clock.wall_ms = [this] { return wall += 1000; };
    return cw->start_listening(options, common::family_emitter("cw", events.sink()), clock);
  }
  // A failed ASSERT leaves only this helper; the test that called it goes on.
  void stream(const std::vector<float>& sound) { ASSERT_TRUE(opener.stream(0, sound, kBlock)); }
  Stats stats() { return cw->listening_stats(); }
  // Polls up to 12000 times with 10 ms between, so it gives up after about two minutes.
  bool wait_stats(const std::function<bool(const Stats&)>& holds) {
    for (int i = 0; i < 12000; ++i) {
      if (holds(stats())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

bool final_of(const json& heard, int over) { return heard["final"] == true && heard["over"] == over; }

TEST(CwListening, OversAndTheirReports) {
  Listener l;
  ASSERT_TRUE(l.start());
  // At 20 WPM a dot lasts 0.06 s and the gap between words seven dots, 0.42 s. Seven seconds of
  // silence are far longer than that and end the over.
  l.stream(joined({silence(0.5), morse("CQ DE N0CALL"), silence(7), morse("TEST"), silence(7)}));
  auto second = l.events.first("cw-heard", [](const json& h) { return final_of(h, 2); });
  ASSERT_TRUE(second);

  const auto heard = l.events.payloads("cw-heard");
  std::string before;
  int finals = 0;
  for (const auto& h : heard) {
    // Interim texts of an over may only grow: after "CQ D" may come "CQ DE", but not a text that
    // changes letters already reported. The final report is left out of this check and compared as
    // a whole further down.
    if (h["over"] == 1 && h["final"] == false) {
      const std::string text = h["text"];
      EXPECT_TRUE(text.starts_with(before)) << before << " then " << text;
      before = text;
    }
    finals += h["final"] == true;
    // Each reading moves the clock on by 1000, so these two values also show that it is read just
    // once for each over; a second reading during the first over would give the second one 4000.
    EXPECT_EQ(h["startedAt"], h["over"] == 1 ? 2000.0 : 3000.0);
    EXPECT_NEAR(h["pitchHz"].get<double>(), 700, 25);
  }
  EXPECT_EQ(finals, 2);
  auto first = l.events.first("cw-heard", [](const json& h) { return final_of(h, 1); });
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["text"], "CQ DE N0CALL");
  EXPECT_NEAR((*first)["wpm"].get<double>(), 20, 3);
  EXPECT_EQ((*second)["text"], "TEST");
  // The first over had ended before the second began.
  const auto first_at = std::find(heard.begin(), heard.end(), *first);
  const auto second_start = std::find_if(heard.begin(), heard.end(), [](const json& h) { return h["over"] == 2; });
  // Were the first final report not in the list, first_at would be its end and this would fail
  // too.
  EXPECT_LT(first_at, second_start);
}

TEST(CwListening, AStopSendsTheFinalReportFirst) {
  Listener l;
  ASSERT_TRUE(l.start());
  l.stream(joined({silence(0.5), morse("CQ DE N0CALL"), silence(1)}));
  // The text lacks its last letter, so this is an interim report. Only one second of silence
  // follows the Morse, and the final report is left for the stop to send.
  ASSERT_TRUE(l.events.first("cw-heard", [](const json& h) { return h["text"] == "CQ DE N0CAL"; }));
  l.cw->stop_listening();
  // Nothing comes after the stop.
  const auto all = l.events.all();
  // back() on an empty list is undefined, so the test has to end here in that case.
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back().name, "cw-heard");
  EXPECT_EQ(all.back().payload["final"], true);
  // The blocks still on their way when the stop came may be lost; what was heard stays.
  EXPECT_TRUE(all.back().payload["text"].get<std::string>().starts_with("CQ DE N0CAL")) << all.back().payload;
  EXPECT_TRUE(l.opener.stopped(0));
  EXPECT_EQ(l.stats()["listening"], false);
  l.cw->stop_listening();
  EXPECT_EQ(l.events.all().size(), all.size()) << "a stop with nothing running sends nothing";
}

TEST(CwListening, Statistics) {
  Listener l;
  // The statistics are ordered JSON, so the dump fixes the order of the keys as well as their
  // values. Before anything is heard, markMsAgo is -1.
  EXPECT_EQ(l.stats().dump(),
            R"({"listening":false,"source":"","level":0,"pitchHz":0,"wpm":0,"markMsAgo":-1,"pattern":"",)"
            R"("inputRoute":0,"droppedChunks":0})");
  auto route = l.start({.via_channel = true});
  ASSERT_TRUE(route);
  EXPECT_EQ(*route, "audio-channel");
  // A long over, so that its elements are still pending while we look.
  l.stream(joined({silence(0.5), morse("PARIS PARIS PARIS PARIS PARIS PARIS")}));
  // PARIS has 14 dots and dashes, 84 in the six words, which is more than the 40 characters the
  // pattern may hold. Waiting for 30 makes sure that there is enough of it to look at.
  ASSERT_TRUE(l.wait_stats([](const Stats& s) { return s["pattern"].get<std::string>().size() >= 30; }));
  const Stats s = l.stats();
  std::vector<std::string> keys;
  for (const auto& [key, value] : s.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"listening", "source", "level", "pitchHz", "wpm", "markMsAgo", "pattern",
                                            "inputRoute", "droppedChunks"}));
  EXPECT_EQ(s["source"], "audio-channel");
  EXPECT_NEAR(s["pitchHz"].get<double>(), 700, 25);
  EXPECT_NEAR(s["wpm"].get<double>(), 20, 3);
  EXPECT_GE(s["markMsAgo"].get<double>(), 0);
  const std::string pattern = s["pattern"];
  EXPECT_LE(pattern.size(), 40u);
  EXPECT_EQ(pattern.find_first_not_of(".- /"), std::string::npos) << pattern;
  // A pattern cut to its length must not begin with a gap between letters or words.
  EXPECT_NE(pattern.front(), ' ');
  EXPECT_NE(pattern.front(), '/');
  EXPECT_EQ(s["inputRoute"], 0);
}

TEST(CwListening, TheNoteAndThePitchRange) {
  struct Case {
    const char* what;
    StartOptions options;
    bool with_sstv;
    std::string note;
  };
  // The range stays within 300 to 2500 Hz and is at least 100 Hz wide. 100 to 200 lies below it
  // and becomes 300 to 400; a minimum of 2450 would leave only 50 Hz, so it moves down to 2400.
  // Fractions are rounded: 450.4 to 450 and 900.6 to 901.
  const Case cases[] = {
      {"no range", {}, false, "CW listening on \"Fake Input\" (48000 Hz), 300 to 2500 Hz"},
      {"too low", {.min_hz = 100, .max_hz = 200}, false, "CW listening on \"Fake Input\" (48000 Hz), 300 to 400 Hz"},
      {"too high", {.min_hz = 2450}, false, "CW listening on \"Fake Input\" (48000 Hz), 2400 to 2500 Hz"},
      {"fractions", {.min_hz = 450.4, .max_hz = 900.6}, false, "CW listening on \"Fake Input\" (48000 Hz), 450 to 901 Hz"},
      {"beside SSTV", {}, true, "CW listening on \"Fake Input\" (48000 Hz), 300 to 2500 Hz, shared with SSTV"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Listener l;
    if (c.with_sstv) {
      // SSTV joins before CW starts, so the input is already open. The single open expected below
      // shows that CW shares it.
      ASSERT_TRUE(l.input->join("sstv", "", "", [](std::string) {}));
    }
    ASSERT_TRUE(l.start(c.options));
    EXPECT_EQ(l.events.payloads("cw-note").at(0)["text"], c.note);
    EXPECT_EQ(l.opener.opens(), 1u);
  }
}

TEST(CwListening, AnInputThatFails) {
  Listener l;
  ASSERT_TRUE(l.start());
  l.opener.fail(0, "the sound input \"Fake Input\" stopped: unplugged");
  auto stopped = l.events.first("cw-stopped");
  ASSERT_TRUE(stopped);
  // The input's own message is passed on unchanged as the reason.
  EXPECT_EQ(*stopped, (json{{"reason", "the sound input \"Fake Input\" stopped: unplugged"}}));
  EXPECT_EQ(l.stats()["listening"], false);
}

TEST(CwListening, InputsThatCannotBeListenedTo) {
  Listener l;
  // One below the lowest rate accepted. The input is opened before its rate is refused, so the
  // refusal also has to stop it, as checked below.
  l.opener.set_rate(7999);
  auto refused = l.start();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Could not listen for CW: sample rate 7999 Hz is outside 8000..192000 Hz");
  EXPECT_TRUE(l.opener.stopped(0));
  // This time the opening itself fails, and its message follows the same prefix.
  l.opener.set_error("the sound input device \"Radio\" is not connected");
  refused = l.start();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Could not listen for CW: the sound input device \"Radio\" is not connected");
  EXPECT_EQ(l.stats()["listening"], false);
}

}  // namespace
}  // namespace cw
