// The speaker's copy of what SSTV listening hears: made when listening starts with the copy
// asked for, fed every captured block by the listening thread, made again or ended as the
// settings change, and ended with listening, however listening ends.

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "listener.hpp"

namespace {

using sstv_test::Listener;

const std::string kSpeaker = "alsa:plughw:CARD=Studio,DEV=0";

sstv::SpeakerSettings on_speaker(std::string id = kSpeaker) {
  sstv::SpeakerSettings settings;
  settings.output_id = std::move(id);
  settings.volume = 0.5f;
  settings.listen = true;
  return settings;
}

using States = std::vector<std::string>;

class ReceiveCopy : public ::testing::Test {
 protected:
  // The speaker's card at the capture's rate, so that the copy is the fed audio times the
  // volume, and a card the radio's input shares with a second output.
  ReceiveCopy() {
    l.audio->add("plughw:CARD=Studio,DEV=0", "Studio").playback.rate = sstv_test::kRate;
    l.audio->add("plughw:CARD=Device,DEV=0", "USB Audio Device");
    l.audio->add("plughw:CARD=Device,DEV=1", "USB Audio Device line");
  }

  // What the page's sstv_set_speaker does with new settings.
  void set_speaker(sstv::SpeakerSettings settings) {
    if (l.sstv->set_speaker_settings(std::move(settings))) l.sstv->apply_listen_copy(l.emitter);
  }

  // The states of the "sstv-speaker" events so far, once there are `count` of them; every one
  // is about the receive copy.
  States states(std::size_t count) {
    l.events.wait_until([&](const std::vector<test_support::SentEvent>& all) {
      return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [](const auto& e) {
               return e.name == "sstv-speaker";
             })) >= count;
    });
    States out;
    for (const auto& payload : l.events.payloads("sstv-speaker")) {
      EXPECT_EQ(payload["part"], "receive") << payload;
      EXPECT_EQ(payload["route"], 0) << payload;
      out.push_back(payload["state"]);
    }
    return out;
  }

  // Listening with the copy on the speaker.
  void listen_with_copy() {
    set_speaker(on_speaker());
    ASSERT_TRUE(l.start());
    ASSERT_EQ(states(1), (States{"playing"}));
  }

  Listener l;
};

TEST_F(ReceiveCopy, NoneWithoutSettings) {
  ASSERT_TRUE(l.start());
  l.stream(0, std::vector<float>(sstv_test::kBlock, 0.4f));
  l.sstv->stop_listening();
  EXPECT_TRUE(l.events.payloads("sstv-speaker").empty());
  EXPECT_TRUE(l.audio->wait_for([&] { return l.audio->open_streams() == 0; }));
}

TEST_F(ReceiveCopy, PlaysWhatListeningHearsUntilListeningStops) {
  set_speaker(on_speaker());
  EXPECT_TRUE(l.events.payloads("sstv-speaker").empty()) << "nothing to copy before listening starts";
  ASSERT_TRUE(l.start());
  EXPECT_EQ(states(1), (States{"playing"}));
  l.stream(0, std::vector<float>(2 * sstv_test::kBlock, 0.4f));
  ASSERT_TRUE(l.audio->wait_for([&] { return l.audio->played_count() >= 2 * sstv_test::kBlock; }));
  const auto played = l.audio->played();
  EXPECT_TRUE(std::all_of(played.begin(), played.end(), [](float v) { return v == 0.2f; }));

  l.sstv->stop_listening();
  EXPECT_EQ(states(2), (States{"playing", "off"}));
  // The copy's stream closes on its own thread, perhaps after the event.
  EXPECT_TRUE(l.audio->wait_for([&] { return l.audio->open_streams() == 0; }));
}

TEST_F(ReceiveCopy, FollowsTheSettingsWhileListening) {
  listen_with_copy();
  struct Step {
    const char* what;
    std::function<void(sstv::SpeakerSettings&)> change;
    States after;
  };
  const Step steps[] = {
      {"send alone leaves the copy alone", [](auto& s) { s.send = true; }, {"playing"}},
      {"the volume makes it again, without an end", [](auto& s) { s.volume = 0.51f; }, {"playing", "playing"}},
      {"listen off ends it", [](auto& s) { s.listen = false; }, {"playing", "playing", "off"}},
      {"listen off again says nothing", [](auto& s) { s.volume = 0.2f; }, {"playing", "playing", "off"}},
      {"listen on makes it again", [](auto& s) { s.listen = true; }, {"playing", "playing", "off", "playing"}},
  };
  sstv::SpeakerSettings settings = on_speaker();
  for (const auto& step : steps) {
    step.change(settings);
    set_speaker(settings);
    EXPECT_EQ(states(step.after.size()), step.after) << step.what;
  }
  // The copy made last, at the volume set last, is the one listening feeds.
  l.stream(0, std::vector<float>(sstv_test::kBlock, 0.5f));
  ASSERT_TRUE(l.audio->wait_for([&] {
    const auto played = l.audio->played();
    return std::count_if(played.begin(), played.end(), [](float v) { return std::abs(v - 0.1f) < 1e-6f; }) ==
           static_cast<std::ptrdiff_t>(sstv_test::kBlock);
  }));
  EXPECT_TRUE(l.audio->wait_for([&] { return l.audio->open_streams() == 1; }));
}

TEST_F(ReceiveCopy, RefusedOnTheCardOfTheInputListenedTo) {
  set_speaker(on_speaker("alsa:plughw:CARD=Device,DEV=1"));
  sstv::StartOptions options;
  options.input_id = "alsa:plughw:CARD=Device,DEV=0";
  ASSERT_TRUE(l.start(options));
  EXPECT_EQ(states(1), (States{"refused"}));
  EXPECT_EQ(l.events.payloads("sstv-speaker")[0]["detail"], "USB Audio Device line");
  EXPECT_EQ(l.audio->open_streams(), 0);
  l.sstv->stop_listening();
  EXPECT_EQ(states(1), (States{"refused"})) << "no copy, so no end of one";
}

TEST_F(ReceiveCopy, EndsWithAnInputThatFails) {
  listen_with_copy();
  l.opener.fail(0, "the device was unplugged");
  EXPECT_EQ(states(2), (States{"playing", "off"}));
  ASSERT_TRUE(l.events.first("sstv-stopped"));
  ASSERT_TRUE(l.audio->wait_for([&] { return l.audio->open_streams() == 0; }));
  // Listening has gone: new settings make no copy.
  auto louder = on_speaker();
  louder.volume = 1;
  set_speaker(louder);
  EXPECT_EQ(states(2), (States{"playing", "off"}));
}

}  // namespace
