// The receive thread on a fake sound card whose input stops giving samples between two sounds,
// as a sound server's source does while nothing plays into it: the air time of the pause still
// counts.

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "afsk_modem/hdlc_encoder.hpp"
#include "afsk_modem/kiss.hpp"
#include "afsk_modem/modulator.hpp"
#include "afsk_modem/tnc2_parse.hpp"
#include "common/base64.hpp"
#include "modem/commands.hpp"
#include "modem_fixture.hpp"

namespace modem::test {
namespace {

using afsk_modem::Clock;

// The fake card's input: what `play` gives it, then nothing at all until the next `play`. The
// script holds the state, so that it outlives the test while the card still runs.
class PausingInput {
 public:
  explicit PausingInput(test_support::FakeAudioHost& sound) : sound_(sound) {
    sound.stall(true);
    sound.capture_script = [state = state_, &sound](std::size_t frames) {
      std::lock_guard lock(state->mutex);
      const std::size_t take = std::min(frames, state->samples.size() - state->at);
      std::vector<float> out(state->samples.begin() + static_cast<std::ptrdiff_t>(state->at),
                             state->samples.begin() + static_cast<std::ptrdiff_t>(state->at + take));
      state->at += take;
      if (state->at == state->samples.size() && !state->paused_at) {
        sound.stall(true);
        state->paused_at = sound.device_clock().now();
      }
      return out;
    };
  }

  void play(std::vector<float> samples) {
    {
      std::lock_guard lock(state_->mutex);
      state_->samples = std::move(samples);
      state_->at = 0;
      state_->paused_at.reset();
    }
    sound_.stall(false);
  }

  // The card's time when the input fell silent after the last `play`.
  std::optional<Clock::time_point> paused_at() {
    std::lock_guard lock(state_->mutex);
    return state_->paused_at;
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<float> samples;
    std::size_t at = 0;
    std::optional<Clock::time_point> paused_at;
  };
  test_support::FakeAudioHost& sound_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// One transmission of `frame`: 100 ms of flags first, 25 ms of silence around it. Two of them
// without the time between are less than half a second apart.
std::vector<float> transmission(const std::vector<std::uint8_t>& frame) {
  afsk_modem::hdlc_encoder::BurstSettings settings;
  settings.tx_delay = 10;
  const std::vector<std::vector<std::uint8_t>> frames{frame};
  const auto levels = afsk_modem::hdlc_encoder::encode_burst(frames, settings);
  auto samples = afsk_modem::modulate(levels, 48000, afsk_modem::kVhf1200, 0.5);
  samples.insert(samples.begin(), 1200, 0.0f);
  samples.insert(samples.end(), 1200, 0.0f);
  return samples;
}

class Receive : public ModemTest {};

// A station sends one frame again 2.5 s later; in between the input gives nothing. The
// pause must neither keep the channel busy nor fold the second copy into the first.
TEST_F(Receive, TheSameFrameAfterAPauseOfTheInputIsNewAndTheChannelFallsQuiet) {
  PausingInput input(*sound);
  auto modems = registry();
  auto started = start_with(modems, "{}");
  ASSERT_TRUE(started) << started.error();
  const auto frame = afsk_modem::tnc2::parse("DL1AA-15>APRS:>sent twice").value();
  const std::string kiss = fmt::format("data {} {}", started->id, common::base64_encode(afsk_modem::kiss::data_frame(frame)));

  input.play(transmission(frame));
  ASSERT_TRUE(events.wait("data ")) << "the first copy";
  ASSERT_TRUE(sound->wait_for([&] {
    auto at = input.paused_at();
    return at && sound->device_clock().now() >= *at + std::chrono::milliseconds(2500);
  }));
  EXPECT_TRUE(sound->wait_for([&] { return modem_stats(*modems, started->id)["channelBusy"] == false; }))
      << "the channel stays busy while the input gives nothing";

  input.play(transmission(frame));
  EXPECT_TRUE(events.wait("data ", 2)) << "the second copy";
  EXPECT_EQ(events.starting("data "), (std::vector<std::string>{kiss, kiss}));
  EXPECT_EQ(modem_stats(*modems, started->id)["framesDecoded"], 2);
}

}  // namespace
}  // namespace modem::test
