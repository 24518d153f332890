// Sending Morse: over a modem's transmitter (a real controller on fakes) and over a sound
// output (a clocked fake card); positions reported as it plays, the finished event, the stops,
// the failures and the refusals; and the sound read back by the library's decoder.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cw/send.hpp"
#include "cw_audio.hpp"
#include "fake_audio_host.hpp"
#include "fake_tnc.hpp"
#include "event_log.hpp"

namespace cw {
namespace {

using nlohmann::json;

struct Rig {
  Rig() {
    audio->add("plughw:CARD=Radio,DEV=0", "Radio cable");
    audio->default_name = "plughw:CARD=Radio,DEV=0";
  }
  ~Rig() {
    modem.output->release();
    cw.sending().stop_and_wait(std::chrono::seconds(60));
  }

  SendOptions options(json more = json::object()) {
    json o = {{"text", "CQ"}, {"wpm", 20}, {"pitchHz", 700}, {"channel", 7u}};
    o.update(more);
    auto read = read_send_options(o);
    EXPECT_TRUE(read) << read.error();
    return read.value_or(SendOptions{});
  }
  std::expected<std::string, std::string> start(const SendOptions& o) { return start_sending(cw, modem.lookup(), o, emit); }

  std::vector<test_support::SentEvent> of(const std::string& name) { return events.named(name); }
  json finished() { return events.first("cw-send-finished").value_or(json()); }
  bool progress(const json& expected) {
    return events.wait_until([&](const std::vector<test_support::SentEvent>& seen) {
      return std::any_of(seen.begin(), seen.end(),
                         [&](const auto& e) { return e.name == "cw-send-progress" && json(e.payload) == expected; });
    });
  }

  // What the sending thread uses outlives it: the destructor waits for the thread first.
  test_support::FakeTnc modem{8000};
  test_support::EventLog events;
  common::Emitter emit = std::make_shared<const common::EventSink>(events.sink());
  std::shared_ptr<test_support::FakeAudioHost> audio = std::make_shared<test_support::FakeAudioHost>();
  std::shared_ptr<listen_input::ListenInput> input = std::make_shared<listen_input::ListenInput>();
  CwManager cw{input, audio};
};

TEST(CwSend, TheTextGoesOutOnTheRadioAndReadsBack) {
  Rig rig;
  const auto o = rig.options({{"text", "CQ DE N0CALL"}});
  ASSERT_EQ(rig.start(o), "audio-channel");
  EXPECT_EQ(rig.finished(), (json{{"result", "sent"}, {"reason", ""}, {"via", "audio-channel"}, {"position", 12}, {"length", 12}}));
  EXPECT_EQ(test_support::keys_of(rig.events.named("cw-send-finished").at(0).payload),
            (std::vector<std::string>{"result", "reason", "via", "position", "length"}));
  EXPECT_EQ(rig.modem.log.events(), (std::vector<std::string>{"key", "stream", "unkey"}));
  const auto sent = rig.modem.output->played();
  EXPECT_NEAR(static_cast<double>(sent.size()), *seconds(o.request) * 8000, 2);
  EXPECT_EQ(cw_test::decode(sent, 8000), "CQ DE N0CALL");
  EXPECT_TRUE(rig.of("cw-note").empty());
}

TEST(CwSend, PositionsGoThroughTheTextAsItPlays) {
  Rig rig;
  // Blocks are a tenth of a second after 0.3 s of silence: C takes 0.66 s, then a gap, then Q.
  rig.modem.output->hold(5);
  ASSERT_TRUE(rig.start(rig.options()));
  ASSERT_TRUE(rig.modem.output->held());
  EXPECT_TRUE(rig.progress({{"position", 0}, {"length", 2}}));
  rig.modem.output->hold(14);
  ASSERT_TRUE(rig.modem.output->held());
  EXPECT_TRUE(rig.progress({{"position", 1}, {"length", 2}}));
  rig.modem.output->release();
  EXPECT_EQ(rig.finished()["position"], 2);
  std::uint64_t position = 0;
  for (const auto& report : rig.of("cw-send-progress")) {
    const json p(report.payload);
    EXPECT_GE(p["position"].get<std::uint64_t>(), position) << p;
    position = p["position"];
  }
}

TEST(CwSend, TextsWithoutMorseAndBeyondTheBasicPlane) {
  struct Case {
    std::string text;
    std::uint64_t length;
    std::size_t samples;  // 0: not checked
  };
  const Case cases[] = {{"#", 1, 4000}, {"E\xF0\x9F\x93\xBB", 3, 0}};
  for (const auto& c : cases) {
    Rig rig;
    ASSERT_TRUE(rig.start(rig.options({{"text", c.text}})));
    const json done = rig.finished();
    EXPECT_EQ(done["result"], "sent") << c.text;
    EXPECT_EQ(done["length"], c.length) << c.text;
    EXPECT_EQ(done["position"], c.length) << c.text;
    if (c.samples) {
      EXPECT_EQ(rig.modem.output->played().size(), c.samples) << "half a second of silence";
    }
  }
}

TEST(CwSend, StopsHalfwayAndWhileTheChannelIsBusy) {
  {
    Rig rig;
    rig.modem.output->hold(8);
    ASSERT_TRUE(rig.start(rig.options()));
    ASSERT_TRUE(rig.modem.output->held());
    EXPECT_TRUE(rig.cw.sending().sending());
    rig.cw.sending().stop();
    rig.modem.output->release();
    const json done = rig.finished();
    EXPECT_EQ(done["result"], "stopped");
    EXPECT_EQ(done["reason"], "");
    EXPECT_LT(done["position"].get<int>(), 2);
    EXPECT_TRUE(rig.of("cw-note").empty());
    EXPECT_EQ(rig.modem.log.events().back(), "unkey");
  }
  {
    Rig rig;
    rig.modem.hold_slot_wait();
    ASSERT_TRUE(rig.start(rig.options()));
    ASSERT_TRUE(rig.modem.slot_held());
    rig.cw.sending().stop();
    rig.modem.release_slot();
    EXPECT_EQ(rig.finished()["result"], "stopped");
    EXPECT_EQ(rig.modem.log.count("key"), 0u);
  }
}

TEST(CwSend, ThePhoneRouteAndItsFailure) {
  {
    Rig rig;
    ASSERT_EQ(rig.start(rig.options({{"channel", nullptr}})), "phone");
    EXPECT_EQ(rig.finished()["result"], "sent");
    EXPECT_GT(rig.audio->played_count(), 0u);
  }
  {
    Rig rig;
    rig.audio->devices_list[0].build_error = "device busy";
    ASSERT_EQ(rig.start(rig.options({{"channel", nullptr}})), "phone");
    const json done = rig.finished();
    EXPECT_EQ(done["result"], "failed");
    EXPECT_EQ(done["position"], 0);
    EXPECT_EQ(done["via"], "phone");
    const auto notes = rig.of("cw-note");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].payload["text"], "CW not sent: " + done["reason"].get<std::string>());
    EXPECT_NE(done["reason"].get<std::string>().find("device busy"), std::string::npos) << done;
  }
}

TEST(CwSend, Refusals) {
  Rig rig;
  auto refused = [&](const SendOptions& o) {
    auto answer = rig.start(o);
    return answer ? std::string("sent by ") + *answer : answer.error();
  };
  EXPECT_EQ(refused(rig.options({{"channel", 9u}})), "the audio modem is not running");
  EXPECT_EQ(refused(rig.options({{"wpm", 4}})), "WPM 4.0");
  EXPECT_EQ(refused(rig.options({{"spacingWpm", 30}})), "spacing WPM 30.0 against 20.0");
  {
    auto picture = rig.input->transmitting("a picture");
    ASSERT_TRUE(picture);
    EXPECT_EQ(refused(rig.options()), "a picture is being sent");
  }
  EXPECT_TRUE(rig.input->transmitting("CW")) << "nothing left the input muted";

  rig.modem.output->hold(3);
  ASSERT_TRUE(rig.start(rig.options()));
  ASSERT_TRUE(rig.modem.output->held());
  EXPECT_EQ(refused(rig.options()), "already sending");
  rig.modem.output->release();
  rig.cw.stop_sending();
  EXPECT_FALSE(rig.cw.sending().sending());
}

}  // namespace
}  // namespace cw
