// Sending a picture: over a modem's transmitter (a real controller on fakes) and over a sound
// output (a clocked fake sound card); what the page is told while and after it goes out, the
// stops, the failures and the refusals; and the sound itself, read back by the libraries'
// decoders.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cw_audio.hpp"
#include "fake_audio_host.hpp"
#include "fake_tnc.hpp"
#include "event_log.hpp"
#include "round_trip.hpp"
#include "scratch_dir.hpp"
#include "sstv/folders.hpp"
#include "sstv/manager.hpp"
#include "sstv/png_file.hpp"
#include "sstv/send.hpp"
#include "sstv/send_options.hpp"

namespace sstv {
namespace {

using nlohmann::json;

constexpr std::int64_t kWidth = 320, kHeight = 240;  // Robot 36

// A manager with two ways out: the fake modem, which options picks by channel 7, and the fake
// sound cards. start returns the route or a refusal; the outcome comes later as events from the
// sending thread, so tests hold the fakes at a chosen point before they look or stop.
struct Rig {
  Rig() {
    // Added first, so it is devices_list[0], the one the failure table breaks. Its rate of 8000 is
    // what the phone cases count samples in.
    auto& device = audio->add("plughw:CARD=Radio,DEV=0", "Radio cable");
    device.playback.rate = 8000;
    audio->add("plughw:CARD=Ears,DEV=0", "Headphones");
    audio->default_name = "plughw:CARD=Radio,DEV=0";
    EXPECT_TRUE(write_png(Folders::folder(dir.path(), Folder::Send) / "p.png", picture, kWidth, kHeight, false));
  }

  // The release comes first: an output still held would keep the sending thread from ending, and
  // the wait could run out its 60 seconds.
  ~Rig() {
    modem.output->release();
    sstv.transmission().stop_and_wait(std::chrono::seconds(60));
  }

  SendOptions options(json more = json::object()) {
    json o = {{"picture", "sstv://localhost/send/p.png"}, {"modesJson", sstv_modem::testing::modes_text()},
              {"mode", "Robot 36"}, {"channel", 7u}};
    // Keys in more replace those above. A channel of null, for example, takes the place of 7, and
    // with an outputId the picture goes by the phone route.
    o.update(more);
    auto read = read_send_options(o);
    EXPECT_TRUE(read) << read.error();
    return read.value_or(SendOptions{});
  }

  std::expected<std::string, std::string> start(const SendOptions& o) {
    return start_sending(sstv, modem.lookup(), o, emit);
  }

  std::vector<test_support::SentEvent> of(const std::string& name) { return events.named(name); }
  // Takes the first such event, so it suits one picture for each rig. Without an event it gives
  // null, which matches no expected result.
  json finished() { return events.first("sstv-send-finished").value_or(json()); }
  // Waits for the first progress report that `ok` accepts.
  bool progress(const std::function<bool(const json&)>& ok) {
    // The condition looks at the log so far, so a report that came before the call counts as well.
    return events.wait_until([&](const std::vector<test_support::SentEvent>& seen) {
      return std::any_of(seen.begin(), seen.end(),
                         [&](const auto& e) { return e.name == "sstv-send-progress" && ok(json(e.payload)); });
    });
  }

  // What the sending thread uses outlives it: the destructor waits for the thread first.
  test_support::FakeTnc modem{48000};
  test_support::EventLog events;
  common::Emitter emit = std::make_shared<const common::EventSink>(events.sink());
  test_support::ScratchDir dir;
  std::vector<std::uint32_t> picture = sstv_modem::testing::test_picture(kWidth, kHeight);
  std::shared_ptr<test_support::FakeAudioHost> audio = std::make_shared<test_support::FakeAudioHost>();
  std::shared_ptr<listen_input::ListenInput> input = std::make_shared<listen_input::ListenInput>();
  SstvManager sstv{dir.path(), input, audio};
};

TEST(SstvSend, ThePictureAndItsIdentificationGoOutOnTheRadioAndReadBack) {
  Rig rig;
  const auto o = rig.options({{"cwId", "DE N0CALL"}, {"cwWpm", 20}, {"cwPitchHz", 800}});
  auto started = rig.start(o);
  ASSERT_TRUE(started) << started.error();
  ASSERT_EQ(*started, "audio-channel");
  EXPECT_EQ(rig.finished(), (json{{"result", "sent"}, {"reason", ""}, {"via", "audio-channel"}, {"mode", "Robot 36"},
                                  {"linesSent", kHeight}, {"height", kHeight}}));
  // Comparing json objects ignores the order of their keys, so the order the page is sent is
  // checked apart.
  EXPECT_EQ(test_support::keys_of(rig.events.named("sstv-send-finished").at(0).payload),
            (std::vector<std::string>{"result", "reason", "via", "mode", "linesSent", "height"}));
  EXPECT_TRUE(rig.of("sstv-note").empty());
  EXPECT_EQ(rig.modem.log.events(), (std::vector<std::string>{"key", "stream", "unkey"}));

  const auto sent = rig.modem.output->played();
  const auto mode = sstv_modem::testing::mode("Robot 36");
  EXPECT_NEAR(static_cast<double>(sent.size()), seconds(mode, o.cw_id, o.cw_wpm, o.cw_pitch_hz) * 48000, 10);

  sstv_modem::testing::Heard heard;
  sstv_modem::SstvDecoder decoder(48000, *sstv_modem::parse_modes(sstv_modem::testing::modes_text()), heard);
  sstv_modem::testing::receive(decoder, sent, 1024);
  ASSERT_EQ(heard.finished.size(), 1u);
  EXPECT_EQ(heard.finished[0].mode->name, "Robot 36");
  // A mean error and not equality: the picture has been through tones and back, and Robot 36 sends
  // colour at reduced resolution.
  EXPECT_LT(sstv_modem::testing::mean_error(heard.finished[0].pixels, rig.picture, kWidth, kHeight), 6);

  // The identification follows the picture: 0.5 s lead, the picture, 0.1 s, then the Morse.
  const auto picture_end = static_cast<std::size_t>((0.5 + (kHeight * mode.scan_ms + mode.lead_in_ms + 910) / 1000) * 48000);
  // The Morse decoder is given just the sound after the picture, so the picture's tones cannot be
  // taken for Morse.
  EXPECT_EQ(cw_test::decode(std::span<const float>(sent).subspan(picture_end), 48000), "DE N0CALL");
}

TEST(SstvSend, ProgressGoesThroughThePictureThenTheIdentification) {
  Rig rig;
  // Blocks are a tenth of a second: 100 lies in the picture, 385 in the identification.
  rig.modem.output->hold(100);
  ASSERT_EQ(rig.start(rig.options({{"cwId", "DE N0CALL"}})), "audio-channel");
  ASSERT_TRUE(rig.modem.output->held());
  EXPECT_TRUE(rig.sstv.transmission().sending());
  EXPECT_TRUE(rig.progress([](const json& p) { return p["part"] == "picture" && p["linesSent"] > 0; }));
  // A later hold lets the sound run on from block 100 and stop again at block 385, 38.5 s in.
  rig.modem.output->hold(385);
  ASSERT_TRUE(rig.modem.output->held());
  EXPECT_TRUE(rig.progress([](const json& p) { return p["part"] == "id"; }));
  rig.modem.output->release();
  EXPECT_EQ(rig.finished()["result"], "sent");

  // The line count may stay or grow but not fall. Once the identification begins it has to be 240,
  // the full height, and no picture report may follow.
  std::uint64_t lines = 0;
  bool in_id = false;
  const auto reports = rig.of("sstv-send-progress");
  for (const auto& report : reports) {
    const json p(report.payload);
    EXPECT_GE(p["linesSent"].get<std::uint64_t>(), lines) << p;
    lines = p["linesSent"];
    if (p["part"] == "id") {
      in_id = true;
      EXPECT_EQ(lines, std::uint64_t(kHeight)) << p;
    } else {
      EXPECT_FALSE(in_id) << "the picture again after the identification: " << p;
    }
  }
}

TEST(SstvSend, AStopHalfwayEndsStoppedWithTheLinesSentSoFar) {
  Rig rig;
  // Block 150 is 15 s in, well within the picture, so the count of lines must lie strictly between
  // 0 and 240.
  rig.modem.output->hold(150);
  ASSERT_TRUE(rig.start(rig.options()));
  ASSERT_TRUE(rig.modem.output->held());
  // Stopped while the output is held, then released: the other way round, the picture could go on
  // or even finish before the stop.
  rig.sstv.transmission().stop();
  rig.modem.output->release();
  const json done = rig.finished();
  // A stop gives no reason and no note, unlike a failure, but unkeying must still be the last
  // thing the modem does.
  EXPECT_EQ(done["result"], "stopped");
  EXPECT_EQ(done["reason"], "");
  EXPECT_GT(done["linesSent"].get<int>(), 0);
  EXPECT_LT(done["linesSent"].get<int>(), kHeight);
  EXPECT_TRUE(rig.of("sstv-note").empty());
  EXPECT_EQ(rig.modem.log.events().back(), "unkey");
}

TEST(SstvSend, AStopWhileTheChannelIsBusyNeverKeys) {
  Rig rig;
  // Holds the sender where it waits for a free channel, before it keys. The stop has to be in
  // place before the slot is released, or the transmission could begin.
  rig.modem.hold_slot_wait();
  ASSERT_TRUE(rig.start(rig.options()));
  ASSERT_TRUE(rig.modem.slot_held());
  rig.sstv.transmission().stop();
  rig.modem.release_slot();
  const json done = rig.finished();
  EXPECT_EQ(done["result"], "stopped");
  EXPECT_EQ(done["linesSent"], 0);
  EXPECT_EQ(rig.modem.log.count("key"), 0u);
  EXPECT_EQ(rig.modem.log.count("stream"), 0u);
}

// These failures come after a start that was accepted: start still names the route, and the
// failure arrives in the finished event.
TEST(SstvSend, FailuresEndAsFailedWithTheirReason) {
  struct Case {
    const char* what;
    std::function<void(Rig&)> arrange;
    json more;
    // Compared as a prefix, so what follows "could not open" is left open.
    std::string reason_start;
    std::string via;
  };
  const Case cases[] = {
      {"the output stops taking audio",
       [](Rig& r) {
         r.modem.output->fail_at = 20;
         r.modem.output->failure = "the sound output stopped taking audio during the transmission";
       },
       json::object(), "the sound output stopped taking audio during the transmission", "audio-channel"},
      {"the modem has stopped", [](Rig& r) { r.modem.tnc->stop(); }, json::object(), "the modem is not running",
       "audio-channel"},
      {"the sound output cannot be opened", [](Rig& r) { r.audio->devices_list[0].build_error = "device busy"; },
       json{{"channel", nullptr}, {"outputId", "alsa:plughw:CARD=Radio,DEV=0"}}, "could not open", "phone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh rig for each case, so that the first finished event and the single note belong to
    // it.
    Rig rig;
    c.arrange(rig);
    ASSERT_EQ(rig.start(rig.options(c.more)), c.via);
    const json done = rig.finished();
    EXPECT_EQ(done["result"], "failed");
    EXPECT_TRUE(done["reason"].get<std::string>().starts_with(c.reason_start)) << done;
    EXPECT_EQ(done["via"], c.via);
    const auto notes = rig.of("sstv-note");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].payload["text"], "SSTV not sent: " + done["reason"].get<std::string>());
    EXPECT_FALSE(rig.modem.ptt->keyed);
    if (c.via == "phone") {
      // The card did not open, so no line can have gone out. For the modem cases the count is not
      // checked.
      EXPECT_EQ(done["linesSent"], 0);
    }
  }
}

// One fake sound card plays at a time here: the fake's devices share one clock, so two of them
// would each see the other's time pass.
TEST(SstvSend, ThePhoneRouteAndTheSpeakerCopyOfSentPictures) {
  struct Case {
    const char* what;
    bool phone;
    bool send_switch;
    std::string speaker;
    std::vector<std::string> states;
  };
  const std::string radio = "alsa:plughw:CARD=Radio,DEV=0", ears = "alsa:plughw:CARD=Ears,DEV=0";
  const Case cases[] = {
      {"the radio's picture copied to the speaker", false, true, ears, {"playing", "off"}},
      {"the send switch off", false, false, ears, {}},
      {"the phone output is the speaker itself", true, true, radio, {"on-speaker"}},
      {"the phone route without a copy", true, false, ears, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    SpeakerSettings speaker;
    speaker.output_id = c.speaker;
    speaker.volume = 1;
    speaker.send = c.send_switch;
    rig.sstv.set_speaker_settings(speaker);
    const json route = c.phone ? json{{"channel", nullptr}, {"outputId", radio}} : json::object();
    // True for the first row alone: the others go by phone or expect no speaker events.
    const bool copied = !c.phone && !c.states.empty();
    // A copy fed faster than its speaker plays loses blocks rather than hold the radio up: the
    // radio waits here until some of it has been heard.
    if (copied) rig.modem.output->hold(50);
    ASSERT_EQ(rig.start(rig.options(route)), c.phone ? "phone" : "audio-channel");
    if (copied) {
      ASSERT_TRUE(rig.modem.output->held());
      EXPECT_TRUE(rig.audio->wait_for([&] { return rig.audio->played_count() > 0; }));
      rig.modem.output->release();
    }
    EXPECT_EQ(rig.finished()["result"], "sent");
    if (c.phone) {
      // 240000 samples are 30 s at the card's 8000 a second, a floor a little under the 36 s or so
      // that Robot 36 takes.
      EXPECT_GT(rig.audio->played_count(), 8000u * 30) << "the whole picture on the card";
    } else if (!copied) {
      EXPECT_EQ(rig.audio->played_count(), 0u);
    }
    std::vector<std::string> states;
    for (const auto& e : rig.of("sstv-speaker")) states.push_back(e.payload["state"]);
    EXPECT_EQ(states, c.states);
  }
}

TEST(SstvSend, Refusals) {
  Rig rig;
  // Turns an unexpected start into text too, so that a failed check shows which route took the
  // picture.
  auto refused = [&](const SendOptions& o) {
    auto answer = rig.start(o);
    return answer ? std::string("sent by ") + *answer : answer.error();
  };
  EXPECT_EQ(refused(rig.options({{"channel", 9u}})), "the audio modem is not running");
  EXPECT_EQ(refused(rig.options({{"picture", "file:///etc/passwd"}})), "no picture to send");
  EXPECT_NE(refused(rig.options({{"mode", "Robot 37"}})).find("Robot 37"), std::string::npos);
  {
    auto cw = rig.input->transmitting("CW");
    ASSERT_TRUE(cw);
    EXPECT_EQ(refused(rig.options()), "CW is being sent");
  }
  // None of these left the input muted.
  EXPECT_TRUE(rig.input->transmitting("a picture"));

  // The check before this claimed the input for one statement and gave it back, so this start can
  // have it.
  rig.modem.output->hold(10);
  ASSERT_TRUE(rig.start(rig.options()));
  ASSERT_TRUE(rig.modem.output->held());
  EXPECT_EQ(refused(rig.options()), "a picture is already being sent");
  // A page load stops it, waits for it and leaves nothing sending.
  rig.modem.output->release();
  // stop_sending waits for the thread, so the hold must be released before it. The tests above can
  // stop first because transmission().stop() does not wait.
  rig.sstv.stop_sending();
  EXPECT_FALSE(rig.sstv.transmission().sending());
  // As the first finished event of this rig, it also shows that the refusals above sent none.
  EXPECT_EQ(rig.finished()["result"], "stopped");
}

}  // namespace
}  // namespace sstv
