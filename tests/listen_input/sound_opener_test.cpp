// The shared listening input over the real sound-device layer, on the clocked fake audio
// system: what the opened capture reports, the device's own failure reaching every listener,
// and the capture stopping with its last listener.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "fake_audio_host.hpp"
#include "listen_input/listen_input.hpp"
#include "recorded.hpp"
#include "thread_count.hpp"

namespace listen_input {
namespace {

using namespace std::chrono_literals;
using modem::audio::ErrorKind;
using modem::audio::SampleFormat;
using test_support::FakeAudioHost;
using test_support::Recorded;

// Each call builds a fresh host whose one device is also its default, so joins with an empty id
// and name land on "Radio In". The script gives a constant 0.5, the value the tests look for in a
// delivered block.
std::shared_ptr<FakeAudioHost> radio() {
  auto host = std::make_shared<FakeAudioHost>();
  host->default_name = "default";
  auto& device = host->add("default", "Radio In");
  device.capture = {2, 44100, SampleFormat::I16};
  host->capture_script = [](std::size_t frames) { return std::vector<float>(frames, 0.5f); };
  return host;
}

// The device ends either with an error or by falling silent, as under a sound server that
// died: both listeners are told, no thread stays behind, and a new join listens again.
TEST(SoundOpener, ListenersShareTheDeviceAndLearnOfItsFailure) {
  struct Case {
    std::string what;
    std::function<void(FakeAudioHost&)> end;
    std::string reason;
  } cases[] = {
      {"an error", [](FakeAudioHost& host) { host.report(ErrorKind::failed, "unplugged"); },
       "the sound input \"Radio In\" stopped: unplugged"},
      {"silence", [](FakeAudioHost& host) { host.freeze(true); },
       "the sound input \"Radio In\" stopped: no sound came from it for 2 s"},
  };
  for (const auto& c : cases) {
    // Counted before the host and the input exist. The later check asks for at most this number,
    // so a thread counted here that has ended since does no harm.
    const int threads = test_support::thread_count();
    auto host = radio();
    auto input = std::make_shared<ListenInput>(sound_opener(host));
    // Declared outside the block because the listeners' callbacks hold a reference to it.
    Recorded<std::string> told;
    {
      auto sstv = input->join("sstv", "", "", [&](std::string text) { told.add("sstv: " + text); });
      ASSERT_TRUE(sstv) << sstv.error();
      auto cw = input->join("cw", "", "", [&](std::string text) { told.add("cw: " + text); });
      ASSERT_TRUE(cw) << cw.error();
      // Only the join that opens the device reports shared as false; the second one attaches to
      // the running capture, so one stream stays open.
      EXPECT_EQ(std::tuple(sstv->label, sstv->rate, sstv->shared), std::tuple("Radio In", 44100u, false));
      EXPECT_EQ(std::tuple(cw->label, cw->rate, cw->shared), std::tuple("Radio In", 44100u, true));
      EXPECT_EQ(host->open_streams(), 1);

      // Blocks of the first channel, a 25 ms period each.
      auto block = sstv->blocks.receive();
      ASSERT_TRUE(block);
      // 44100 Hz times 0.025 s is 1102.5 frames, cut down to 1102.
      EXPECT_EQ(block->size(), 1102u);
      // The 0.5 passes through 16-bit samples, whose step of about 0.00003 lies well inside the
      // tolerance.
      EXPECT_NEAR(block->front(), 0.5f, 1e-4f);
      ASSERT_TRUE(cw->blocks.receive());

      c.end(*host);
      // The comparison includes the order: the listener that joined first is told first.
      EXPECT_EQ(told.wait_for(2), (std::vector<std::string>{"sstv: " + c.reason, "cw: " + c.reason})) << c.what;
      // Blocks queued before the failure still come out. The loop ends only because the failure
      // also closes each listener's queue.
      while (sstv->blocks.receive()) {
      }
      while (cw->blocks.receive()) {
      }
    }
    EXPECT_TRUE(host->wait_for([&] { return host->open_streams() == 0 && test_support::thread_count() <= threads; }))
        << c.what << ": " << test_support::thread_count() << " threads, " << threads << " before";

    // Undoes the silence case, so the new capture can deliver a block.
    host->freeze(false);
    auto again = input->join("sstv", "", "", [](std::string) {});
    ASSERT_TRUE(again) << again.error();
    // False here means the device was opened anew and the failed capture was not joined again.
    EXPECT_FALSE(again->shared) << c.what;
    EXPECT_TRUE(again->blocks.receive()) << c.what;
    input->leave("sstv");
  }
}

TEST(SoundOpener, TheLastListenerStopsTheDevice) {
  auto host = radio();
  auto input = std::make_shared<ListenInput>(sound_opener(host));
  // Leaving on purpose must not be reported as a failure, so any call of this callback fails the
  // test.
  auto sstv = input->join("sstv", "", "", [](std::string) { FAIL() << "no failure here"; });
  ASSERT_TRUE(sstv) << sstv.error();
  auto cw = input->join("cw", "", "", [](std::string) { FAIL() << "no failure here"; });
  ASSERT_TRUE(cw) << cw.error();
  input->leave("sstv");
  // The remaining listener keeps the stream open after the first has left.
  EXPECT_EQ(host->open_streams(), 1);
  input->leave("cw");
  EXPECT_TRUE(host->wait_for([&] { return host->open_streams() == 0; }));
  while (cw->blocks.receive()) {
  }
}

TEST(SoundOpener, OpeningFailuresComeBackAsTheSoundLayerWordsThem) {
  auto host = radio();
  host->devices_list[0].build_error = "busy";
  auto input = std::make_shared<ListenInput>(sound_opener(host));
  auto refused = input->join("sstv", "", "", [](std::string) {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "could not open \"Radio In\" for listening: busy");
  // The message names the missing device by the name passed in, not by its id.
  auto missing = input->join("sstv", "alsa:gone", "Gone", [](std::string) {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "the sound input device \"Gone\" is not connected");
  // Two failed joins leave no dropped blocks counted under this name.
  EXPECT_EQ(input->dropped("sstv"), 0u);
}

}  // namespace
}  // namespace listen_input
