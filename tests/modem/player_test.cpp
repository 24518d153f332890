// The Player: what its data callback writes, when a play returns, stops, closes and stalls,
// a live stream played through a running output without a sample repeated or lost, and a
// burst keyed as its sound starts and unkeyed after its last sample on a device that queues
// a second ahead.

#include "modem/audio/player.hpp"

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <numeric>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "afsk_modem/kiss.hpp"
#include "afsk_modem/tnc.hpp"
#include "fake_audio_host.hpp"
#include "modem/audio/audio_link.hpp"
#include "modem/audio/sample_format.hpp"

namespace modem::audio {
namespace {

using namespace std::chrono_literals;
using test_support::DeviceClock;
using test_support::FakeAudioHost;

// A Player whose data callback the test calls itself, on a clock held still until let go.
struct ManualOutput {
  explicit ManualOutput(std::uint32_t rate = 1000) : player(shared, rate) { clock.hold(true); }
  ~ManualOutput() { clock.hold(false); }

  // Runs the data callback on a buffer of `frames` frames and gives what it wrote.
  template <SampleFormat F>
  std::vector<typename convert::Traits<F>::type> fill(std::size_t frames, std::uint16_t channels = 1,
                                                      Clock::duration ahead = 0ms) {
    using T = typename convert::Traits<F>::type;
    std::vector<T> values(frames * channels);
    for (auto& v : values) v = convert::Traits<F>::out(0.0f);
    const auto now = clock.now();
    output_stream(shared, F, channels, player.rate())(
        std::span<std::byte>(reinterpret_cast<std::byte*>(values.data()), values.size() * sizeof(T)),
        {now, now + ahead});
    return values;
  }
  void wait_queued(std::size_t n) {
    while (shared->queued() != n) std::this_thread::sleep_for(100us);
  }

  DeviceClock clock;
  std::shared_ptr<PlayerShared> shared = std::make_shared<PlayerShared>(clock);
  Player player;
};

TEST(Player, CallbackWritesEveryChannelOfAFrameInTheStreamFormat) {
  {
    ManualOutput out;
    auto played = std::async(std::launch::async, [&] { return out.player.play({1.0f, -1.0f}); });
    out.wait_queued(2);
    // Three slots of a stereo buffer: the last frame gets the one slot left.
    EXPECT_EQ(out.fill<SampleFormat::I16>(3, 2).size(), 6u);
    out.clock.hold(false);
    EXPECT_TRUE(played.get());
  }
  {
    ManualOutput out;
    auto played = std::async(std::launch::async, [&] { return out.player.play({1.0f, -1.0f}); });
    out.wait_queued(2);
    EXPECT_EQ(out.fill<SampleFormat::I16>(3, 2), (std::vector<std::int16_t>{32767, 32767, -32768, -32768, 0, 0}));
    out.clock.hold(false);
    EXPECT_TRUE(played.get());
  }
  {
    ManualOutput out;
    auto played = std::async(std::launch::async, [&] { return out.player.play({0.0f, 0.5f}); });
    out.wait_queued(2);
    EXPECT_EQ(out.fill<SampleFormat::U8>(3), (std::vector<std::uint8_t>{128, 192, 128}));
    out.clock.hold(false);
    EXPECT_TRUE(played.get());
  }
  ManualOutput idle;
  EXPECT_EQ(idle.fill<SampleFormat::U8>(2), (std::vector<std::uint8_t>{128, 128}))
      << "nothing to play keeps the silence";
}

TEST(Player, PlayReturnsThirtyMillisecondsAfterTheLastSampleIsHeard) {
  ManualOutput out(1000);
  auto played = std::async(std::launch::async, [&] { return out.player.play(std::vector<float>(100, 0.25f)); });
  out.wait_queued(100);
  out.fill<SampleFormat::F32>(64);
  const auto last = out.clock.now();
  out.fill<SampleFormat::F32>(64, 1, 20ms);  // 36 frames left: heard from 20 ms on, for 36 ms
  out.clock.hold(false);                     // from here the player's sleep moves the clock
  ASSERT_TRUE(played.get());
  EXPECT_EQ(out.clock.now() - last, 20ms + 36ms + 30ms);
  EXPECT_EQ(out.shared->queued(), 0u);
}

TEST(Player, PlayWithoutAnOutputOrWithNothingToPlay) {
  ManualOutput none(0);
  close_player(*none.shared, "this link has no sound output");
  auto refused = none.player.play({0.5f});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "this link has no sound output");

  ManualOutput out(1000);
  out.clock.hold(false);
  const auto start = out.clock.now();
  auto empty = out.player.play({});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), kStalled);
  EXPECT_EQ(out.clock.now() - start, 1s) << "an empty play is never heard: it stalls after one second";
}

TEST(Player, ClosingWhilePlayWaitsAnswersTheReasonForGood) {
  ManualOutput out(1000);
  auto played = std::async(std::launch::async, [&] { return out.player.play(std::vector<float>(500, 0.1f)); });
  out.wait_queued(500);
  close_player(*out.shared, "the sound output \"Radio\" stopped: gone");
  close_player(*out.shared, "a later reason");
  auto result = played.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "the sound output \"Radio\" stopped: gone");
  EXPECT_EQ(out.shared->queued(), 0u);
  std::atomic<bool> stop{false};
  auto later = out.player.play_live(
      1000, [] { return std::optional<std::vector<float>>(); }, stop, 500ms);
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error(), "the sound output \"Radio\" stopped: gone");
}

TEST(Player, LiveStops) {
  ManualOutput out(1000);
  std::atomic<bool> stop{true};
  int asked = 0;
  auto source = [&]() -> std::optional<std::vector<float>> {
    ++asked;
    return std::vector<float>(10, 0.5f);
  };
  auto stopped = out.player.play_live(1000, source, stop, 500ms);
  ASSERT_TRUE(stopped);
  EXPECT_FALSE(*stopped);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(out.shared->queued(), 0u);

  // A stop while the last samples drain discards them.
  stop = false;
  int blocks = 1;
  auto drained = std::async(std::launch::async, [&] {
    return out.player.play_live(
        1000,
        [&]() -> std::optional<std::vector<float>> {
          if (blocks-- > 0) return std::vector<float>(300, 0.5f);
          return std::nullopt;
        },
        stop, 500ms);
  });
  out.wait_queued(300);
  out.fill<SampleFormat::F32>(100);
  stop = true;
  auto result = drained.get();
  ASSERT_TRUE(result);
  EXPECT_FALSE(*result);
  EXPECT_EQ(out.shared->queued(), 0u);
}

TEST(Player, ASourceThatYieldsNothingEndsAfterTheNextCallback) {
  ManualOutput out(1000);
  std::atomic<bool> stop{false};
  std::atomic<bool> asked{false};
  auto played = std::async(std::launch::async, [&] {
    return out.player.play_live(
        1000,
        [&]() -> std::optional<std::vector<float>> {
          asked = true;
          return std::nullopt;
        },
        stop, 500ms);
  });
  while (!asked) std::this_thread::sleep_for(100us);
  // Periods of 10 ms go by until the player has heard the end; it may still be on its way to
  // the drain when the first ones come.
  while (played.wait_for(1ms) != std::future_status::ready) {
    out.fill<SampleFormat::F32>(10);
    out.clock.advance(10ms);
  }
  auto result = played.get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(*result);
}

// Numbered samples through a running output: each played once, in order, whatever the block
// sizes and however the output's callbacks fall between the source's blocks.
TEST(Player, LiveSamplesArePlayedOnceEachInOrder) {
  for (std::size_t block : {1u, 7u, 200u, 1333u, 5000u}) {
    auto host = std::make_shared<FakeAudioHost>();
    host->default_name = "out";
    host->add("out", "Output").playback = {2, 8000, SampleFormat::F32};
    host->pace = 20us;
    auto link = open_either(host, std::nullopt, DeviceEntry{}, [](std::optional<std::string>) {});
    ASSERT_TRUE(link) << link.error();

    const std::size_t total = 20000;
    std::size_t next = 1;
    auto source = [&]() -> std::optional<std::vector<float>> {
      if (next > total) return std::nullopt;
      std::vector<float> out;
      for (std::size_t i = 0; i < block && next <= total; ++i) out.push_back(static_cast<float>(next++));
      // A source takes its time, as a picture encoder does; the output plays on meanwhile.
      std::this_thread::sleep_for(100us);
      return out;
    };
    std::atomic<bool> stop{false};
    auto result = link->player.play_live(8000, source, stop, 500ms);
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(*result);

    std::vector<float> expected(total);
    std::iota(expected.begin(), expected.end(), 1.0f);
    const auto played = host->played();
    EXPECT_EQ(played.size(), total) << "block " << block;
    EXPECT_TRUE(played == expected) << "block " << block << ": a sample repeated, lost or out of order";
    link->link.stop();
    ASSERT_TRUE(host->wait_for([&] { return host->open_streams() == 0; }));
  }
}

// Keying and unkeying on the device clock. Keying freezes the devices until the test has seen
// the burst reach the Player: no device time passes between the two, however the threads run.
class ClockedPtt final : public afsk_modem::Ptt {
 public:
  struct Times {
    std::mutex mutex;
    std::optional<Clock::time_point> keyed, unkeyed;
  };
  ClockedPtt(FakeAudioHost& host, std::shared_ptr<Times> times) : host_(host), times_(std::move(times)) {}
  std::expected<void, std::string> key(bool on) override {
    if (on) host_.freeze(true);
    std::lock_guard lock(times_->mutex);
    (on ? times_->keyed : times_->unkeyed) = host_.device_clock().now();
    return {};
  }

 private:
  FakeAudioHost& host_;
  std::shared_ptr<Times> times_;
};

TEST(Player, ABurstIsKeyedAsItsSoundStartsAndUnkeyedAfterItsLastSample) {
  constexpr std::uint32_t kRate = 48000;
  auto host = std::make_shared<FakeAudioHost>();
  host->default_name = "out";
  host->add("out", "Output").playback = {1, kRate, SampleFormat::F32};
  host->playback_buffer = kRate;  // a second, as an ALSA playback stream holds
  auto link = open_either(host, std::nullopt, DeviceEntry{}, [](std::optional<std::string>) {});
  ASSERT_TRUE(link) << link.error();
  auto times = std::make_shared<ClockedPtt::Times>();
  afsk_modem::Tnc tnc(
      std::make_unique<Player>(link->player),
      std::make_unique<afsk_modem::Keyer>(std::make_unique<ClockedPtt>(*host, times), nullptr, host->device_clock()),
      nullptr,
      afsk_modem::ModemRecord(afsk_modem::Receiver(afsk_modem::kVhf1200, afsk_modem::Effort::normal, kRate), kRate, 0.6,
                              0),
      host->device_clock());
  tnc.record()->params.persistence = 255;  // a clear channel is taken at once

  const std::vector<std::uint8_t> frame{0x82, 0xA0, 0xA4, 0xA6, 0x40, 0x40, 0x60, 0x9C, 0x60,
                                        0x86, 0x82, 0x98, 0x98, 0x61, 0x03, 0xF0, 'h',  'i'};
  auto sent = std::async(std::launch::async, [&] { return tnc.write(afsk_modem::kiss::data_frame(frame)); });
  ASSERT_TRUE(host->wait_for([&] {
    std::lock_guard lock(times->mutex);
    return times->keyed && link->player.shared()->playing();
  }));
  host->freeze(false);
  auto result = sent.get();
  ASSERT_TRUE(result) << result.error();

  const auto heard = host->heard();
  ASSERT_TRUE(heard);
  std::lock_guard lock(times->mutex);
  ASSERT_TRUE(times->keyed && times->unkeyed);
  // An idle output holds two periods of 25 ms; one more may pass before the devices stop. A
  // device buffer kept full would put its whole second of silence first.
  EXPECT_GE(heard->first, *times->keyed);
  EXPECT_LE(heard->first - *times->keyed, 100ms) << "keyed long before the sound started";
  EXPECT_GE(*times->unkeyed - heard->last, 30ms) << "unkeyed before the last sample was heard";
  link->link.stop();
}

TEST(Player, LiveOutputThatStopsTakingAudioStalls) {
  auto host = std::make_shared<FakeAudioHost>();
  host->default_name = "out";
  host->add("out", "Output").playback = {1, 8000, SampleFormat::F32};
  auto link = open_either(host, std::nullopt, DeviceEntry{}, [](std::optional<std::string>) {});
  ASSERT_TRUE(link) << link.error();
  host->stall(true);
  std::atomic<bool> stop{false};
  auto result = link->player.play_live(
      8000, [] { return std::optional<std::vector<float>>(std::vector<float>(100, 0.5f)); }, stop, 500ms);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kStalled);
  EXPECT_EQ(link->player.shared()->queued(), 0u);
  host->stall(false);
  auto again = link->player.play({0.5f, 0.25f});
  EXPECT_TRUE(again) << "a stalled player stays usable";
}

}  // namespace
}  // namespace modem::audio
