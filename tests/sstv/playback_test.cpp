// Playing a recording back: the rate conversion, a record of its own for each playback, and
// playbacks on a clocked fake sound card with their one event each.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_audio_host.hpp"
#include "event_log.hpp"
#include "scratch_dir.hpp"
#include "sstv/folders.hpp"
#include "sstv/playback.hpp"
#include "wav/wav.hpp"

namespace sstv {
namespace {

using nlohmann::json;

TEST(Playback, RatesAreConvertedByLinearInterpolation) {
  std::vector<float> ramp(441000);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i % 1000) / 1000.0f;
  const auto out = to_rate(ramp, 44100, 48000);
  EXPECT_EQ(out.size(), 480000u);
  // Sample i stands at 0.91875 i in the recording.
  for (std::size_t i : {1u, 7u, 333u}) {
    const double x = static_cast<double>(i) * 0.91875;
    const auto j = static_cast<std::size_t>(x);
    EXPECT_NEAR(out[i], ramp[j] + (ramp[j + 1] - ramp[j]) * (x - static_cast<double>(j)), 1e-6) << i;
  }
  EXPECT_EQ(to_rate(std::vector<float>{0.5f, 0.25f}, 48000, 48000), (std::vector<float>{0.5f, 0.25f}));
  EXPECT_EQ(to_rate(std::vector<float>{0.5f, 0.25f}, 0, 48000), (std::vector<float>{0.5f, 0.25f}));
  // The last sample has no right neighbour: it stands for itself.
  EXPECT_EQ(to_rate(std::vector<float>{1.0f, 3.0f}, 2, 3).back(), 3.0f);
}

struct Rig {
  Rig() {
    auto& device = audio->add("plughw:CARD=Out,DEV=0", "Speakers");
    device.playback.rate = 48000;
    audio->default_name = "plughw:CARD=Out,DEV=0";
  }
  // A recording of `samples` samples of a quiet tone at `rate` in the pictures folder.
  std::string recording(const std::string& name, std::size_t samples, std::uint32_t rate) {
    const auto path = Folders::folder(dir.path(), Folder::Pictures) / name;
    std::filesystem::create_directories(path.parent_path());
    auto writer = wav::WavWriter::create(path, rate);
    std::vector<float> tone(samples);
    for (std::size_t i = 0; i < samples; ++i) tone[i] = 0.3f * static_cast<float>(std::sin(0.1 * static_cast<double>(i)));
    EXPECT_TRUE(writer->write(std::span<const float>(tone)));
    EXPECT_TRUE(writer->finish());
    return address_of(Folder::Pictures, name);
  }
  std::expected<double, std::string> play(const std::string& uri) {
    return play_recording(slot, Folders::resolve(dir.path(), uri), uri, audio, emit);
  }

  test_support::ScratchDir dir;
  std::shared_ptr<test_support::FakeAudioHost> audio = std::make_shared<test_support::FakeAudioHost>();
  std::shared_ptr<PlaybackSlot> slot = std::make_shared<PlaybackSlot>();
  test_support::EventLog events;
  common::Emitter emit = std::make_shared<const common::EventSink>(events.sink());
  // Waits until `count` playbacks have said that they ended.
  std::vector<json> ended(std::size_t count) {
    events.wait_until([&](const auto& all) { return all.size() >= count; });
    std::vector<json> out;
    for (const auto& e : events.all()) {
      EXPECT_EQ(e.name, "sstv-playback");
      out.push_back(json(e.payload));
    }
    return out;
  }
};

TEST(Playback, ARecordingPlaysToItsEndAndSaysSoOnce) {
  Rig rig;
  const auto uri = rig.recording("1-a.wav", 441000, 44100);
  auto seconds = rig.play(uri);
  ASSERT_TRUE(seconds) << seconds.error();
  EXPECT_DOUBLE_EQ(*seconds, 10.0);
  EXPECT_EQ(rig.ended(1), (std::vector<json>{{{"uri", uri}, {"playing", false}}}));
  EXPECT_GT(rig.audio->played_count(), 479000u) << "every converted sample was heard";
  EXPECT_EQ(rig.slot->position(), 0.0) << "an ended playback leaves the slot";

  const auto same_rate = rig.recording("2-b.wav", 4800, 48000);
  EXPECT_DOUBLE_EQ(*rig.play(same_rate), 0.1);
  EXPECT_EQ(rig.ended(2).size(), 2u);
}

TEST(Playback, AnEndingPlaybackNeverTakesTheRecordOfANewerOne) {
  // Two playbacks of the same recording: the first one's end finds the second in the slot.
  test_support::ScratchDir dir;
  auto audio = std::make_shared<test_support::FakeAudioHost>();
  audio->add("plughw:CARD=Out,DEV=0", "Speakers");
  audio->default_name = "plughw:CARD=Out,DEV=0";
  auto open = [&] {
    return std::move(modem::audio::open_either(audio, std::nullopt, modem::audio::DeviceEntry{}, [](auto) {})->link);
  };
  PlaybackSlot slot;
  const auto first = slot.put(open(), "sstv://localhost/pictures/a.wav", 10);
  const auto second = slot.put(open(), "sstv://localhost/pictures/a.wav", 10);
  EXPECT_NE(first, second);
  EXPECT_FALSE(slot.take(first));
  EXPECT_EQ(slot.uri(), "sstv://localhost/pictures/a.wav") << "the second playback goes on";
  EXPECT_TRUE(slot.take(second));
  EXPECT_EQ(slot.uri(), std::nullopt);
}

TEST(Playback, ReplayingTheSameRecordingKeepsPlaying) {
  Rig rig;
  // Paced, so that a minute of sound takes seconds to play.
  rig.audio->pace = std::chrono::milliseconds(1);
  const auto uri = rig.recording("1-long.wav", 60 * 8000, 8000);
  ASSERT_TRUE(rig.play(uri));
  ASSERT_TRUE(rig.play(uri));
  // The first playback ends, stopped by the second, and says so; the second plays on.
  EXPECT_EQ(rig.ended(1).size(), 1u);
  EXPECT_EQ(rig.slot->uri(), uri);
  rig.slot->stop();
  EXPECT_EQ(rig.ended(2).size(), 2u);
  EXPECT_EQ(rig.slot->position(), 0.0);
}

TEST(Playback, Refusals) {
  Rig rig;
  std::filesystem::create_directories(Folders::folder(rig.dir.path(), Folder::Pictures));
  test_support::write_file(Folders::folder(rig.dir.path(), Folder::Pictures) / "text.wav", "hello, not a sound\n");
  // An 8-bit PCM file: a header of 44 bytes and two samples.
  const std::vector<int> eight = {'R', 'I', 'F', 'F', 38, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                                  1, 0, 1, 0, 0x40, 0x1f, 0, 0, 0x40, 0x1f, 0, 0, 1, 0, 8, 0,
                                  'd', 'a', 't', 'a', 2, 0, 0, 0, 0x80, 0x80};
  test_support::write_file(Folders::folder(rig.dir.path(), Folder::Pictures) / "eight.wav", std::string(eight.begin(), eight.end()));
  struct Case {
    std::string uri;
    std::string error;
  };
  const Case cases[] = {
      {"file:///etc/passwd", "Could not play the recording: no such file"},
      {"sstv://localhost/pictures/missing.wav",
       "Could not play the recording: could not read the recording: No such file or directory (os error 2)"},
      {"sstv://localhost/pictures/text.wav", "Could not play the recording: could not read the recording: not a WAV file"},
      {"sstv://localhost/pictures/eight.wav",
       "Could not play the recording: could not read the recording: a WAV encoding this does not read"},
  };
  for (const auto& c : cases) {
    auto answer = rig.play(c.uri);
    ASSERT_FALSE(answer) << c.uri;
    EXPECT_EQ(answer.error(), c.error);
  }
  rig.audio->default_name.reset();
  const auto uri = rig.recording("1-a.wav", 100, 8000);
  EXPECT_EQ(rig.play(uri).error(), "Could not play the recording: this computer has no sound output device");
  EXPECT_TRUE(rig.events.all().empty()) << "refused playbacks say nothing";
}

}  // namespace
}  // namespace sstv
