// Audio links on a clocked fake audio system: what opening reports and how it fails, the
// capture queue and its back-pressure, device errors and overruns, and the closing action.

#include "modem/audio/audio_link.hpp"

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "closings.hpp"
#include "fake_audio_host.hpp"
#include "thread_count.hpp"

namespace modem::audio {
namespace {

using namespace std::chrono_literals;
using test::closings;
using test::recording_into;
using test_support::FakeAudioHost;

// One device serves both directions, with a different rate, channel count and format on each side,
// so a link that mixed its sides up would report the wrong numbers. An empty DeviceEntry resolves
// to it through default_name, and it is devices_list[0] for the tests that alter it afterwards.
std::shared_ptr<FakeAudioHost> radio_host() {
  auto host = std::make_shared<FakeAudioHost>();
  host->default_name = "default";
  auto& in = host->add("default", "Radio In");
  in.capture = {1, 48000, SampleFormat::I16};
  in.playback = {2, 44100, SampleFormat::F32};
  return host;
}

TEST(AudioLink, NothingToOpen) {
  auto closed = closings();
  // std::nullopt means a side is not wanted, whereas an empty DeviceEntry asks for the default
  // device. With neither side wanted there is no link to make.
  auto none = open_either(radio_host(), std::nullopt, std::nullopt, recording_into(closed));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "nothing to open");
}

TEST(AudioLink, OpenedReportAndShortPeriods) {
  auto closed = closings();
  auto host = radio_host();
  auto link = open_either(host, DeviceEntry{}, DeviceEntry{}, recording_into(closed));
  ASSERT_TRUE(link) << link.error();
  const Opened& o = link->opened;
  EXPECT_EQ(o.input_name, "Radio In");
  EXPECT_EQ(o.output_name, "Radio In");
  // The buffers are a fortieth of a second, rounded down: 48000 / 40 = 1200 frames, and 44100 / 40
  // = 1102.5 gives 1102.
  EXPECT_EQ(std::tuple(o.input_rate, o.input_channels, o.input_buffer), std::tuple(48000u, 1, 1200u));
  EXPECT_EQ(std::tuple(o.output_rate, o.output_channels, o.output_buffer), std::tuple(44100u, 2, 1102u));
  EXPECT_EQ(link->player.rate(), 44100u);
  // Only the playback side is configured as F32, so the format of the first request tells which
  // side it was for.
  EXPECT_EQ(host->requests().at(0).format, SampleFormat::F32) << "the output is opened first";

  // The last two rates sit on either side of the lower limit: 2600 / 40 = 65 is kept, while 2000 /
  // 40 = 50 is raised to 64.
  for (auto [rate, period] : {std::pair{48000u, 1200u}, {44100u, 1102u}, {8000u, 200u}, {2600u, 65u}, {2000u, 64u}})
    EXPECT_EQ(short_period(rate), period) << rate;

  link->link.stop();
  // A close that was asked for carries no reason; a failure carries its text.
  EXPECT_EQ(closed->wait_for(1), (std::vector<std::optional<std::string>>{std::nullopt}));
  EXPECT_EQ(host->open_streams(), 0);
}

TEST(AudioLink, OneSidedLinks) {
  auto closed = closings();
  auto host = radio_host();
  auto input = open_either(host, DeviceEntry{}, std::nullopt, recording_into(closed));
  ASSERT_TRUE(input) << input.error();
  EXPECT_EQ(input->opened.output_name, "");
  EXPECT_EQ(std::tuple(input->opened.output_rate, input->opened.output_channels, input->opened.output_buffer),
            std::tuple(0u, 0, 0u));
  // Playing on an input-only link returns an error at once, so a caller does not wait for a device
  // that is not there.
  auto refused = input->player.play({0.5f});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "this link has no sound output");
  // A block holds one period of the device, 1200 frames at 48000 with one channel.
  auto block = input->samples.receive();
  ASSERT_TRUE(block);
  EXPECT_EQ(block->size(), 1200u);

  // The first link is still open here, so two links share one host and one record of closings.
  auto output = open_either(host, std::nullopt, DeviceEntry{}, recording_into(closed));
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->opened.input_name, "");
  EXPECT_FALSE(output->samples.receive()) << "an output-only link never carries a block";
}

TEST(AudioLink, ADeviceThatRefusesShortBuffersOpensWithItsOwn) {
  auto closed = closings();
  auto host = radio_host();
  // The short period is tried first. When the device refuses it, the link asks again with no
  // period and reports the buffer the device chose, 4096, not the 1200 it wanted.
  host->devices_list[0].refuses_fixed_period = true;
  host->devices_list[0].default_period = 4096;
  auto link = open_either(host, DeviceEntry{}, std::nullopt, recording_into(closed));
  ASSERT_TRUE(link) << link.error();
  EXPECT_EQ(link->opened.input_buffer, 4096u);
  const auto requests = host->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].period_frames, 1200u);
  EXPECT_EQ(requests[1].period_frames, std::nullopt);
}

TEST(AudioLink, OpeningFailuresLeaveNothingOpen) {
  // Each row changes a fresh host, opens the given sides and expects an exact message. A device
  // that is not found is named from the entry ("Gone"), while one that is found is named from the
  // host: the last row's entry has an empty name, yet the message says "Mic".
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
       [](FakeAudioHost& h) { h.add("mic", "Mic", Direction::capture).start_error = "stuck"; },
       DeviceEntry{"alsa:mic", ""}, DeviceEntry{}, "could not start \"Mic\": stuck"},
  };
  for (auto& c : cases) {
    auto closed = closings();
    auto host = radio_host();
    // The host has to be altered before opening, since the configuration, build and start errors
    // take effect while the link opens.
    c.setup(*host);
    auto link = open_either(host, c.input, c.output, recording_into(closed));
    ASSERT_FALSE(link) << c.what;
    EXPECT_EQ(link.error(), c.error) << c.what;
    // This matters most in the last row, where the output has already started when the input
    // fails: it must be closed again as well.
    EXPECT_EQ(host->open_streams(), 0) << c.what;
    EXPECT_EQ(closed->wait_for(0).size(), 0u) << c.what << ": the closing action runs only for a link that opened";
  }
}

TEST(AudioLink, DeviceErrorsCloseOnceWithTheFirstReason) {
  auto closed = closings();
  auto host = radio_host();
  auto link = open_either(host, DeviceEntry{}, DeviceEntry{}, recording_into(closed));
  ASSERT_TRUE(link) << link.error();

  // A report reaches each open stream, so one call counts once for the output and once for the
  // input. Both kinds reported here add to the overrun count and leave the link open.
  host->report(ErrorKind::xrun, "underrun");
  host->report(ErrorKind::realtime_refused, "no real time");
  EXPECT_EQ(link->link.overruns(), 4u) << "two streams, two reports each";
  EXPECT_TRUE(link->player.play({0.5f})) << "an overrun never closes the link";

  host->report(ErrorKind::failed, "device gone");
  host->report(ErrorKind::failed, "later");
  // Both streams report each failure, so four arrive in all, yet the closing action may run only
  // once.
  const auto reasons = closed->wait_for(1);
  ASSERT_EQ(reasons.size(), 1u);
  ASSERT_TRUE(reasons[0]);
  // Either stream may be the first to deliver the failure, so both sides are accepted, but the
  // text must be from the first report and not from "later".
  EXPECT_TRUE(*reasons[0] == "the sound output \"Radio In\" stopped: device gone" ||
              *reasons[0] == "the sound input \"Radio In\" stopped: device gone")
      << *reasons[0];
  EXPECT_EQ(host->open_streams(), 0);

  // Stopping a link that has already failed must neither replace the stored reason nor run the
  // closing action a second time. The refused play shows the first, the count of closings the
  // second.
  link->link.stop();
  auto played = link->player.play({0.5f});
  ASSERT_FALSE(played);
  EXPECT_EQ(played.error(), *reasons[0]) << "a stop after a failure keeps the failure as the reason";
  EXPECT_EQ(closed->wait_for(0).size(), 1u);
}

TEST(AudioLink, DroppingTheLinkStopsItsThreadAndDevices) {
  auto closed = closings();
  auto host = radio_host();
  {
    auto link = open_either(host, DeviceEntry{}, DeviceEntry{}, recording_into(closed));
    ASSERT_TRUE(link) << link.error();
    EXPECT_EQ(host->open_streams(), 2);
  }
  // No call to stop() comes before this: leaving the scope alone must close the link, and it
  // counts as a requested close, without a reason.
  EXPECT_EQ(closed->wait_for(1), (std::vector<std::optional<std::string>>{std::nullopt}));
  EXPECT_TRUE(host->wait_for([&] { return host->open_streams() == 0; }));
}

TEST(AudioLink, AConsumerThatFallsBehindLosesBlocksCounted) {
  auto closed = closings();
  auto host = radio_host();
  auto link = open_either(host, DeviceEntry{}, std::nullopt, recording_into(closed));
  ASSERT_TRUE(link) << link.error();
  // Nothing receives from the link, so the queue fills up and the blocks after that are dropped.
  // Ten drops prove it has been full for a while.
  ASSERT_TRUE(host->wait_for([&] { return link->link.dropped() >= 10; }));
  // The link must be closed before the queue is drained. On an open link new blocks would keep
  // arriving and the loop below could go on past the queue's size.
  link->link.stop();
  closed->wait_for(1);
  std::size_t queued = 0;
  while (link->samples.receive()) ++queued;
  // Blocks queued before the close can still be received after it, and receive() comes back empty
  // once they are used up.
  EXPECT_EQ(queued, kSampleQueueBlocks);
}

// Waits the whole 15 s a slow device is given.
TEST(AudioLink, DevicesThatOpenTooLateAreClosedAgainSilently) {
  auto closed = closings();
  auto host = radio_host();
  // The builds are held so that open_either gives up first. They are let go only after it has
  // returned, which makes the devices open for a caller that is no longer there.
  host->hold_builds();
  auto link = open_either(host, std::nullopt, DeviceEntry{}, recording_into(closed));
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error(), "the sound devices did not open in time");
  host->release_builds();
  // The link's thread holds the host until it has closed the devices again and ended.
  for (int i = 0; i < 60000 && host.use_count() > 1; ++i) std::this_thread::sleep_for(1ms);
  // A count of one leaves only this test's pointer, so the link's thread has let go of the host
  // and the stream count below can no longer change.
  EXPECT_EQ(host.use_count(), 1);
  EXPECT_EQ(host->open_streams(), 0);
  // The caller has already had its error from open_either, so the late opening must not also run
  // the closing action.
  EXPECT_EQ(closed->wait_for(0).size(), 0u);
}

// A device that stops calling back without reporting an error, as under a sound server that
// died: the link ends through its failure path, leaves no thread behind, and the device opens
// anew once it runs again.
TEST(AudioLink, AnInputThatDeliversNothingHasGone) {
  // Counted before the host and the link exist, so every thread they start must be gone again by
  // the end. The check allows fewer, since a thread from an earlier test may still be ending now.
  const int threads = test_support::thread_count();
  auto closed = closings();
  auto host = radio_host();
  {
    auto link = open_either(host, DeviceEntry{}, std::nullopt, recording_into(closed));
    ASSERT_TRUE(link) << link.error();
    // One block has to arrive before the freeze, so that the test covers a device that falls
    // silent and not one that never delivered.
    ASSERT_TRUE(link->samples.receive());
    host->freeze(true);
    const std::string gone = "the sound input \"Radio In\" stopped: no sound came from it for 2 s";
    EXPECT_EQ(closed->wait_for(1), (std::vector<std::optional<std::string>>{gone}));
    // Takes the blocks queued before the freeze. The loop ends only because the failure closed the
    // queue.
    while (link->samples.receive()) {
    }
    // A link without an output keeps giving that as its reason, even after its input has failed.
    EXPECT_EQ(link->player.play({0.5f}).error(), "this link has no sound output");
  }
  EXPECT_TRUE(host->wait_for([&] { return host->open_streams() == 0 && test_support::thread_count() <= threads; }))
      << test_support::thread_count() << " threads, " << threads << " before";

  // The same host is used again, so the earlier failure must not have left anything on it that
  // blocks a new link.
  host->freeze(false);
  auto again = open_either(host, DeviceEntry{}, std::nullopt, recording_into(closed));
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->samples.receive());
}

// A sound server held still keeps its plugin waiting while the devices are let go: the owner
// still hears of the failure, and the link's threads end once the devices are let go.
TEST(AudioLink, AFailureIsReportedWhileItsDevicesHangInClosing) {
  const int threads = test_support::thread_count();
  auto closed = closings();
  auto host = radio_host();
  {
    auto link = open_either(host, DeviceEntry{}, DeviceEntry{}, recording_into(closed));
    ASSERT_TRUE(link) << link.error();
    // Set before the freeze, since the failure makes the link let its devices go and the hang must
    // be in place by then.
    host->hang_drops();
    host->freeze(true);
    // Both devices are frozen but the input is named: an output is not expected to take sound
    // while nothing is being played.
    EXPECT_EQ(closed->wait_for(1), (std::vector<std::optional<std::string>>{
                                       "the sound input \"Radio In\" stopped: no sound came from it for 2 s"}));
    EXPECT_EQ(host->open_streams(), 1) << "the output is being let go, the input waits its turn";
    // Without this the streams could not finish closing, and the wait below for threads and
    // streams would run out.
    host->release_drops();
  }
  EXPECT_TRUE(host->wait_for([&] { return host->open_streams() == 0 && test_support::thread_count() <= threads; }))
      << test_support::thread_count() << " threads, " << threads << " before";
}

// The output of a transmission stops taking sound: the play ends with the failure path's text
// rather than waiting on a clock that the dead device no longer moves.
TEST(AudioLink, AnOutputThatTakesNothingDuringAPlayHasGone) {
  auto closed = closings();
  auto host = radio_host();
  auto link = open_either(host, std::nullopt, DeviceEntry{}, recording_into(closed));
  ASSERT_TRUE(link) << link.error();
  // Frozen before the play starts, so the one second of sound (44100 samples at 44100) cannot
  // finish by itself.
  host->freeze(true);
  // The play blocks its caller, so it runs on another thread and the test can give up waiting for
  // it.
  auto playing = std::async(std::launch::async, [&] { return link->player.play(std::vector<float>(44100, 0.5f)); });
  if (playing.wait_for(60s) != std::future_status::ready) host->freeze(false);  // ends the play for the check below
  auto played = playing.get();
  const std::string gone = "the sound output \"Radio In\" stopped: it took no sound for 2 s";
  ASSERT_FALSE(played);
  EXPECT_EQ(played.error(), gone);
  // The player's caller and the link's owner are given the same text.
  EXPECT_EQ(closed->wait_for(1), (std::vector<std::optional<std::string>>{gone}));
}

}  // namespace
}  // namespace modem::audio
