// Audio links on a clocked fake audio system: what opening reports and how it fails, the
// capture queue and its back-pressure, device errors and overruns, and the closing action.

#include "modem/audio/audio_link.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fake_audio_host.hpp"

namespace modem::audio {
namespace {

using namespace std::chrono_literals;
using test_support::FakeAudioHost;

// The closing actions a test's links ran, in order. The actions share its record, so a link
// that closes after the test has ended writes into memory still alive.
class Closings {
 public:
  ClosingAction action() {
    return [record = record_](std::optional<std::string> reason) {
      {
        std::lock_guard lock(record->mutex);
        record->reasons.push_back(std::move(reason));
      }
      record->changed.notify_all();
    };
  }
  // Waits (bounded) until `n` have run; gives them.
  std::vector<std::optional<std::string>> wait(std::size_t n) {
    std::unique_lock lock(record_->mutex);
    record_->changed.wait_for(lock, 60s, [&] { return record_->reasons.size() >= n; });
    return record_->reasons;
  }
  std::size_t count() {
    std::lock_guard lock(record_->mutex);
    return record_->reasons.size();
  }

 private:
  struct Record {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::optional<std::string>> reasons;
  };
  std::shared_ptr<Record> record_ = std::make_shared<Record>();
};

std::shared_ptr<FakeAudioHost> radio_host() {
  auto host = std::make_shared<FakeAudioHost>();
  host->default_name = "default";
  auto& in = host->add("default", "Radio In");
  in.capture = {1, 48000, SampleFormat::I16};
  in.playback = {2, 44100, SampleFormat::F32};
  return host;
}

TEST(AudioLink, NothingToOpen) {
  Closings closings;
  auto none = open_either(radio_host(), std::nullopt, std::nullopt, closings.action());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "nothing to open");
}

TEST(AudioLink, OpenedReportAndShortPeriods) {
  Closings closings;
  auto host = radio_host();
  auto link = open_either(host, DeviceEntry{}, DeviceEntry{}, closings.action());
  ASSERT_TRUE(link) << link.error();
  const Opened& o = link->opened;
  EXPECT_EQ(o.input_name, "Radio In");
  EXPECT_EQ(o.output_name, "Radio In");
  EXPECT_EQ(std::tuple(o.input_rate, o.input_channels, o.input_buffer), std::tuple(48000u, 1, 1200u));
  EXPECT_EQ(std::tuple(o.output_rate, o.output_channels, o.output_buffer), std::tuple(44100u, 2, 1102u));
  EXPECT_EQ(link->player.rate(), 44100u);
  EXPECT_EQ(host->requests().at(0).format, SampleFormat::F32) << "the output is opened first";

  for (auto [rate, period] : {std::pair{48000u, 1200u}, {44100u, 1102u}, {8000u, 200u}, {2600u, 65u}, {2000u, 64u}})
    EXPECT_EQ(short_period(rate), period) << rate;

  link->link.stop();
  EXPECT_EQ(closings.wait(1), (std::vector<std::optional<std::string>>{std::nullopt}));
  EXPECT_EQ(host->open_streams(), 0);
}

TEST(AudioLink, OneSidedLinks) {
  Closings closings;
  auto host = radio_host();
  auto input = open_either(host, DeviceEntry{}, std::nullopt, closings.action());
  ASSERT_TRUE(input) << input.error();
  EXPECT_EQ(input->opened.output_name, "");
  EXPECT_EQ(std::tuple(input->opened.output_rate, input->opened.output_channels, input->opened.output_buffer),
            std::tuple(0u, 0, 0u));
  auto refused = input->player.play({0.5f});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "this link has no sound output");
  auto block = input->samples.receive();
  ASSERT_TRUE(block);
  EXPECT_EQ(block->size(), 1200u);

  auto output = open_either(host, std::nullopt, DeviceEntry{}, closings.action());
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->opened.input_name, "");
  EXPECT_FALSE(output->samples.receive()) << "an output-only link never carries a block";
}

TEST(AudioLink, ADeviceThatRefusesShortBuffersOpensWithItsOwn) {
  Closings closings;
  auto host = radio_host();
  host->devices_list[0].refuses_fixed_period = true;
  host->devices_list[0].default_period = 4096;
  auto link = open_either(host, DeviceEntry{}, std::nullopt, closings.action());
  ASSERT_TRUE(link) << link.error();
  EXPECT_EQ(link->opened.input_buffer, 4096u);
  const auto requests = host->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].period_frames, 1200u);
  EXPECT_EQ(requests[1].period_frames, std::nullopt);
}

TEST(AudioLink, OpeningFailuresLeaveNothingOpen) {
  struct Case {
    std::string what;
    std::function<void(FakeAudioHost&)> setup;
    std::optional<DeviceEntry> input, output;
    std::string error;
  } cases[] = {
      {"no such input", [](FakeAudioHost&) {}, DeviceEntry{"alsa:gone", "Gone"}, DeviceEntry{},
       "the sound input device \"Gone\" is not connected"},
      {"no default", [](FakeAudioHost& h) { h.default_name.reset(); }, std::nullopt, DeviceEntry{},
       "this computer has no sound output device"},
      {"no configuration", [](FakeAudioHost& h) { h.devices_list[0].config_error = "busy"; }, std::nullopt,
       DeviceEntry{}, "could not open \"Radio In\" for transmitting: busy"},
      {"a DSD format", [](FakeAudioHost& h) { h.devices_list[0].capture.format = SampleFormat::DsdU8; }, DeviceEntry{},
       std::nullopt, "could not open \"Radio In\" for listening: a sample format this cannot use (dsdu8)"},
      {"both builds fail", [](FakeAudioHost& h) { h.devices_list[0].build_error = "no memory"; }, std::nullopt,
       DeviceEntry{}, "could not open \"Radio In\" for transmitting: no memory"},
      {"the input does not start after the output did",
       [](FakeAudioHost& h) {
         h.add("mic", "Mic", Direction::capture).start_error = "stuck";
       },
       DeviceEntry{"alsa:mic", ""}, DeviceEntry{}, "could not start \"Mic\": stuck"},
  };
  for (auto& c : cases) {
    Closings closings;
    auto host = radio_host();
    c.setup(*host);
    auto link = open_either(host, c.input, c.output, closings.action());
    ASSERT_FALSE(link) << c.what;
    EXPECT_EQ(link.error(), c.error) << c.what;
    EXPECT_EQ(host->open_streams(), 0) << c.what;
    EXPECT_EQ(closings.count(), 0u) << c.what << ": the closing action runs only for a link that opened";
  }
}

TEST(AudioLink, DeviceErrorsCloseOnceWithTheFirstReason) {
  Closings closings;
  auto host = radio_host();
  auto link = open_either(host, DeviceEntry{}, DeviceEntry{}, closings.action());
  ASSERT_TRUE(link) << link.error();

  host->report(ErrorKind::xrun, "underrun");
  host->report(ErrorKind::realtime_refused, "no real time");
  EXPECT_EQ(link->link.overruns(), 4u) << "two streams, two reports each";
  EXPECT_TRUE(link->player.play({0.5f})) << "an overrun never closes the link";

  host->report(ErrorKind::failed, "device gone");
  host->report(ErrorKind::failed, "later");
  const auto reasons = closings.wait(1);
  ASSERT_EQ(reasons.size(), 1u);
  ASSERT_TRUE(reasons[0]);
  EXPECT_TRUE(*reasons[0] == "the sound output \"Radio In\" stopped: device gone" ||
              *reasons[0] == "the sound input \"Radio In\" stopped: device gone")
      << *reasons[0];
  EXPECT_EQ(host->open_streams(), 0);

  link->link.stop();
  auto played = link->player.play({0.5f});
  ASSERT_FALSE(played);
  EXPECT_EQ(played.error(), *reasons[0]) << "a stop after a failure keeps the failure as the reason";
  EXPECT_EQ(closings.count(), 1u);
}

TEST(AudioLink, DroppingTheLinkStopsItsThreadAndDevices) {
  Closings closings;
  auto host = radio_host();
  {
    auto link = open_either(host, DeviceEntry{}, DeviceEntry{}, closings.action());
    ASSERT_TRUE(link) << link.error();
    EXPECT_EQ(host->open_streams(), 2);
  }
  EXPECT_EQ(closings.wait(1), (std::vector<std::optional<std::string>>{std::nullopt}));
  EXPECT_TRUE(host->wait_for([&] { return host->open_streams() == 0; }));
}

TEST(AudioLink, AConsumerThatFallsBehindLosesBlocksCounted) {
  Closings closings;
  auto host = radio_host();
  auto link = open_either(host, DeviceEntry{}, std::nullopt, closings.action());
  ASSERT_TRUE(link) << link.error();
  ASSERT_TRUE(host->wait_for([&] { return link->link.dropped() >= 10; }));
  link->link.stop();
  closings.wait(1);
  std::size_t queued = 0;
  while (link->samples.receive()) ++queued;
  EXPECT_EQ(queued, kSampleQueueBlocks);
}

// Waits the whole 15 s a slow device is given.
TEST(AudioLink, DevicesThatOpenTooLateAreClosedAgainSilently) {
  Closings closings;
  auto host = radio_host();
  host->hold_builds();
  auto link = open_either(host, std::nullopt, DeviceEntry{}, closings.action());
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error(), "the sound devices did not open in time");
  host->release_builds();
  // The link's thread holds the host until it has closed the devices again and ended.
  for (int i = 0; i < 60000 && host.use_count() > 1; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(host.use_count(), 1);
  EXPECT_EQ(host->open_streams(), 0);
  EXPECT_EQ(closings.count(), 0u);
}

}  // namespace
}  // namespace modem::audio
