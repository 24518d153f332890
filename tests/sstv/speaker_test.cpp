// The speaker copy: its settings and when they renew a running copy, the card tests that keep
// it off the radio's card, the resampler, and a copy playing on a clocked fake sound card.

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_audio_host.hpp"
#include "event_log.hpp"
#include "sstv/resampler.hpp"
#include "sstv/sound_cards.hpp"
#include "sstv/speaker.hpp"

namespace sstv {
namespace {

using modem::audio::DeviceEntry;
using nlohmann::json;

// Checks how a card's name is taken out of a device id and out of a display name, then how
// same_card weighs the two against each other.
TEST(Speaker, CardsOfIdsAndNames) {
  // The card is what follows CARD= up to the comma or the end, trimmed and in lower case, so "
  // Studio " gives "studio". An empty CARD= counts as no card, else two such ids would look like
  // one card.
  const std::pair<const char*, std::optional<std::string>> ids[] = {
      {"alsa:plughw:CARD=Device,DEV=0", "device"},
      {"alsa:plughw:CARD= Studio ,DEV=0", "studio"},
      {"alsa:plughw:CARD=PCH", "pch"},
      {"alsa:plughw:CARD=,DEV=0", std::nullopt},
      {"alsa:default", std::nullopt},
  };
  for (const auto& [id, card] : ids) EXPECT_EQ(card_of_id(id), card) << id;
  // The card is the bracketed text that ends the name, after a closing number such as "(2)" is set
  // aside: "Line Out (Studio Card) (2)" gives "studio card". Inner brackets stay paired, empty
  // brackets give an empty text rather than none, and lower case reaches beyond ASCII.
  const std::pair<const char*, std::optional<std::string>> names[] = {
      {"Line Out (Studio Card) (2)", "studio card"},
      {"Speakers (USB Audio) (2)", "usb audio"},
      {"Mic (usb audio)", "usb audio"},
      {"Out (Card (rev B))", "card (rev b)"},
      {"Headset ()", ""},
      {"Speakers (2)", std::nullopt},
      {"Speakers", std::nullopt},
      {"Speakers)", std::nullopt},
      {"  ", std::nullopt},
      {"Микрофон (ЗВУК)", "звук"},
  };
  for (const auto& [name, card] : names) EXPECT_EQ(card_of_name(name), card) << name;

  struct Case {
    DeviceEntry a, b;
    bool same;
  };
  // Cards named by the ids decide first: One and Two differ although both names end in "(usb
  // audio)". The names count only where the ids name no card, and equal plain names prove nothing.
  // Equal ids are the same card even without CARD=, but two empty ids are not.
  const Case pairs[] = {
      {{"alsa:plughw:CARD=Device,DEV=0", "A"}, {"alsa:plughw:CARD=device,DEV=1", "B"}, true},
      {{"alsa:plughw:CARD=One,DEV=0", "X (usb audio)"}, {"alsa:plughw:CARD=Two,DEV=0", "Y (usb audio)"}, false},
      {{"alsa:a", "Speakers (USB Audio) (2)"}, {"alsa:b", "Mic (usb audio)"}, true},
      {{"alsa:a", "Speakers"}, {"alsa:b", "Speakers"}, false},
      {{"alsa:same", "x"}, {"alsa:same", "y"}, true},
      {{"", "x"}, {"", "y"}, false},
  };
  for (const auto& c : pairs) EXPECT_EQ(same_card(c.a, c.b), c.same) << c.a.id << " / " << c.b.id;
}

TEST(Speaker, SettingsFromThePage) {
  // An avoided device may come as an object or as an id and name pair. The object with only a name
  // is left out, so the pair moves up to index 1 and "alsa:n" to index 2.
  auto read = read_speaker_options({{"listen", true},
                                    {"volume", 1.5},
                                    {"outputId", "alsa:x"},
                                    {"avoid", json::array({{{"id", "alsa:r"}, {"name", "Radio"}},
                                                           {{"name", "no id"}},
                                                           json::array({"alsa:p", "Pair"}),
                                                           {{"id", "alsa:n"}}})}});
  ASSERT_TRUE(read) << read.error();
  EXPECT_TRUE(read->listen);
  EXPECT_FALSE(read->send);
  EXPECT_EQ(read->volume, 1.0f);
  ASSERT_EQ(read->avoid.size(), 3u) << "the entry without an id is dropped";
  EXPECT_EQ(read->avoid[1].name, "Pair");
  EXPECT_EQ(read->avoid[2].name, "");

  // The volume is held between 0 and 1, here from below and above from 1.5, and it is 0 when the
  // page gives none.
  EXPECT_EQ(read_speaker_options({{"volume", -0.2}})->volume, 0.0f);
  EXPECT_EQ(read_speaker_options(json::object())->volume, 0.0f);
  EXPECT_EQ(read_speaker_options(json::array()).error(), "invalid type: sequence, expected struct SpeakerOptions");
  // A missing id only drops its entry, but an entry of the wrong type, the number 7, fails the
  // whole reading.
  EXPECT_EQ(read_speaker_options({{"avoid", {7}}}).error(), "invalid type: integer `7`, expected struct DeviceOption");
  EXPECT_EQ(read_speaker_options({{"listen", "yes"}}).error(),
            "invalid type: string \"yes\", expected a boolean for field `listen`");
}

TEST(Speaker, WhichChangesRenewTheReceiveCopy) {
  SpeakerSettings base;
  base.listen = true;
  base.volume = 0.5f;
  base.output_id = "alsa:x";
  base.avoid = {{"alsa:r", "Radio"}};
  struct Case {
    const char* what;
    std::function<void(SpeakerSettings&)> change;
    bool renews;
  };
  // The volume is compared with a tolerance: the next float after 0.5 is only about 0.00000006
  // away and changes nothing, while 0.01 renews. The send switch is no concern of the receive
  // copy. Names count as well as ids, for the output and for the avoided devices.
  const Case cases[] = {
      {"nothing", [](auto&) {}, false},
      {"send alone", [](auto& s) { s.send = true; }, false},
      {"the volume by 0.01", [](auto& s) { s.volume += 0.01f; }, true},
      {"the volume by less than a float's step", [](auto& s) { s.volume = std::nextafter(s.volume, 1.0f); }, false},
      {"listen", [](auto& s) { s.listen = false; }, true},
      {"the output's name", [](auto& s) { s.output_name = "Speakers"; }, true},
      {"an avoided device's name", [](auto& s) { s.avoid[0].name = "Other"; }, true},
      {"one more avoided device", [](auto& s) { s.avoid.push_back({"alsa:q", ""}); }, true},
  };
  for (const auto& c : cases) {
    // Each row changes a fresh copy of the base, so one change never carries over into the next
    // row.
    SpeakerSettings now = base;
    c.change(now);
    EXPECT_EQ(renews_receive_copy(base, now), c.renews) << c.what;
  }
}

// A sound card "Device" with a speaker and a line output, a USB card and a studio card.
std::shared_ptr<test_support::FakeAudioHost> cards() {
  // The host lists its ids without the "alsa:" that the settings carry. Some names have two lines,
  // of which a refusal's detail shows only the first. The default output is the Other card, which
  // the rows with an empty speaker id rely on.
  auto host = std::make_shared<test_support::FakeAudioHost>();
  host->add("plughw:CARD=Device,DEV=0", "USB Audio Device\nUSB Audio");
  host->add("plughw:CARD=Device,DEV=1", "USB Audio Device line\nUSB Audio");
  host->add("plughw:CARD=Other,DEV=0", "Other Card");
  host->add("plughw:CARD=Studio,DEV=0", "Studio");
  host->default_name = "plughw:CARD=Other,DEV=0";
  return host;
}

TEST(Speaker, DecisionTable) {
  auto host = cards();
  struct Case {
    const char* what;
    std::string speaker_id;
    std::vector<DeviceEntry> avoid;
    std::optional<DeviceEntry> radio;
    std::optional<DeviceEntry> send_output;
    std::string state;  // empty: the copy may play
    std::string detail;
  };
  // The names are left empty, so the names expected in the details can only come from the host's
  // own list.
  const DeviceEntry device0{"alsa:plughw:CARD=Device,DEV=0", ""}, device1{"alsa:plughw:CARD=Device,DEV=1", ""};
  const DeviceEntry studio{"alsa:plughw:CARD=Studio,DEV=0", ""}, other{"alsa:plughw:CARD=Other,DEV=0", ""};
  // Sharing a card is enough to refuse: DEV=0 and DEV=1 of Device are two outputs of one card. The
  // send output itself is the exception, as the sound is already on that speaker, so the state is
  // "on-speaker". An empty speaker id is resolved to the default output before the cards are
  // compared.
  const Case cases[] = {
      {"a free card", studio.id, {}, device0, std::nullopt, "", ""},
      {"the default output", "", {}, device0, std::nullopt, "", ""},
      {"on the radio input's card", device1.id, {}, device0, std::nullopt, "refused", "USB Audio Device line"},
      {"the send output itself", studio.id, {}, std::nullopt, studio, "on-speaker", ""},
      {"on the send output's card", device1.id, {}, std::nullopt, device0, "refused", "USB Audio Device line"},
      {"an avoided device", studio.id, {studio}, std::nullopt, std::nullopt, "refused", "Studio"},
      {"on an avoided device's card", device0.id, {device1}, std::nullopt, std::nullopt, "refused", "USB Audio Device"},
      {"avoided devices that are not there take no part", studio.id, {{"alsa:plughw:CARD=Gone,DEV=0", "Gone"}}, std::nullopt,
       DeviceEntry{"alsa:plughw:CARD=Gone,DEV=0", "Gone"}, "", ""},
      {"a speaker that is not there", "alsa:plughw:CARD=Gone,DEV=0", {}, std::nullopt, std::nullopt, "failed",
       "the sound output device \"alsa:plughw:CARD=Gone,DEV=0\" is not connected"},
      {"the default output when the radio uses it", "", {}, other, std::nullopt, "refused", "Other Card"},
  };
  for (const auto& c : cases) {
    SpeakerSettings settings;
    settings.output_id = c.speaker_id;
    settings.avoid = c.avoid;
    auto checked = check_speaker(*host, settings, c.radio, c.send_output);
    if (c.state.empty()) {
      EXPECT_TRUE(checked) << c.what << ": " << checked.error().state;
    } else {
      // Reading error() of a result that holds a value is undefined, so the test stops here
      // instead of going on.
      ASSERT_FALSE(checked) << c.what;
      EXPECT_EQ(checked.error().state, c.state) << c.what;
      EXPECT_EQ(checked.error().detail, c.detail) << c.what;
    }
  }
}

TEST(Resampler, BlocksOf48kHzOn44100HzJoinWithoutASeam) {
  // Source samples per output sample, about 1.088.
  const double ratio = 48000.0 / 44100.0;
  std::vector<float> tone(1024 * 20);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<float>(std::sin(2 * std::numbers::pi * 700 * i / 48000.0));

  // One resampler gets the tone whole and the other in blocks. They agree only if the fractional
  // place and the last sample are kept from one call to the next.
  Resampler whole(ratio, 0.8f), blocks(ratio, 0.8f);
  const auto expected = whole.process(tone);
  std::vector<float> joined;
  for (std::size_t at = 0; at < tone.size(); at += 1024) {
    auto out = blocks.process(std::span<const float>(tone).subspan(at, 1024));
    // 1024 / 1.0884 is about 940.8, so a block gives 940 or 941 samples depending on the fraction
    // left over from the block before.
    EXPECT_TRUE(out.size() == 940 || out.size() == 941) << out.size();
    joined.insert(joined.end(), out.begin(), out.end());
  }
  ASSERT_EQ(joined.size(), expected.size());
  for (std::size_t i = 0; i < joined.size(); ++i) ASSERT_NEAR(joined[i], expected[i], 1e-6) << i;
  // Trailing by one source sample: output k stands at source place k·ratio − 1.
  const double at = 500 * ratio - 1;
  // For output 500 the place is 500 · 1.08844 − 1 = 543.218, so the value lies between samples 543
  // and 544, 0.218 of the way along.
  const double between = tone[static_cast<std::size_t>(at)] +
                         (tone[static_cast<std::size_t>(at) + 1] - tone[static_cast<std::size_t>(at)]) * (at - std::floor(at));
  EXPECT_NEAR(joined[500], 0.8 * between, 1e-6);

  Resampler equal(1.0, 2.0f);  // the volume is at most 1
  // At a ratio of 1 the samples come out unchanged, without the one sample of delay seen above.
  EXPECT_EQ(equal.process(std::vector<float>{0.5f, -0.25f}), (std::vector<float>{0.5f, -0.25f}));
}

TEST(Speaker, ACopyPlaysWhatItIsFedAndReportsItsLife) {
  auto host = cards();
  test_support::EventLog log;
  auto emit = std::make_shared<const common::EventSink>(log.sink());
  // The log is never emptied, so `count` runs over the whole test: 1 after the start, 2 after the
  // failure, 3 after the refusal. Turning the payloads into plain json makes the comparisons
  // independent of key order.
  auto events = [&](std::size_t count) {
    log.wait_until([&](const auto& all) { return all.size() >= count; });
    std::vector<json> out;
    for (const auto& e : log.named("sstv-speaker")) out.push_back(json(e.payload));
    return out;
  };
  SpeakerSettings settings;
  settings.output_id = "alsa:plughw:CARD=Studio,DEV=0";
  settings.volume = 0.5f;
  auto copy = start_speaker(settings, SpeakerPart::receive, 8000, std::nullopt, std::nullopt, host, emit);
  ASSERT_TRUE(copy);
  EXPECT_EQ(events(1)[0], (json{{"state", "playing"}, {"part", "receive"}, {"route", 0}, {"detail", ""}}));
  for (int i = 0; i < 4; ++i) copy->feed(std::vector<float>(100, 0.4f));
  // Playing happens apart from feeding, so the test waits until all 4 · 100 samples have been
  // played before it reads them.
  ASSERT_TRUE(host->wait_for([&] { return host->played_count() >= 400; }));
  // 0.4 fed at a volume of 0.5 is played as 0.2.
  for (float v : host->played()) EXPECT_FLOAT_EQ(v, 0.2f);

  // The device fails: "failed" with its text; feeding goes on harmlessly and the release ends it.
  host->report(modem::audio::ErrorKind::failed, "the device was unplugged");
  const auto seen = events(2);
  // Guards the index below, and shows that the failure was reported once.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1]["state"], "failed");
  EXPECT_NE(seen[1]["detail"].get<std::string>().find("the device was unplugged"), std::string::npos) << seen[1];
  copy->feed(std::vector<float>(100, 0.4f));
  copy.reset();
  // Checked right after the release, so the stream must be closed by the time reset() returns.
  EXPECT_EQ(host->open_streams(), 0);

  // Refused: no copy, one event naming the speaker.
  settings.avoid = {{"alsa:plughw:CARD=Studio,DEV=0", ""}};
  // The avoided device is the speaker itself. Its entry has no name, so the "Studio" in the event
  // below comes from the host.
  EXPECT_FALSE(start_speaker(settings, SpeakerPart::send, 8000, std::nullopt, std::nullopt, host, emit));
  const auto last = events(3).back();
  EXPECT_EQ(last, (json{{"state", "refused"}, {"part", "send"}, {"route", 0}, {"detail", "Studio"}}));
}

}  // namespace
}  // namespace sstv
