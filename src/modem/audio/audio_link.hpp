#pragma once
// An audio link: a sound input, output or both, opened and kept open by a thread of its own
// ("modem-audio"). Captured audio arrives as blocks of mono floats on a bounded queue; the
// output plays through a Player. The link ends when its owner stops it or a device fails;
// then its thread closes the devices and runs the closing action its owner gave.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/channel.hpp"
#include "modem/audio/audio_host.hpp"
#include "modem/audio/player.hpp"
#include "modem/audio/sound_devices.hpp"

namespace modem::audio {

using SampleBlock = std::vector<float>;

// Room for this many blocks between the capture callback and the consumer.
inline constexpr std::size_t kSampleQueueBlocks = 256;

inline constexpr std::string_view kStopped = "the modem was stopped";

// A sound input that delivers nothing, or an output that takes nothing while a play is under
// way, for this long has gone, as a device error would say: a sound server that died leaves
// its ALSA plugin waiting for ever without an error. Well above the pauses of a sound server's
// idle source (PulseAudio's null-sink monitor stops for about 200 ms), and as short as that
// allows, so that the listeners hear of it soon.
inline constexpr std::chrono::seconds kSilentLimit{2};

// To the link's thread: a stop request (no text) or a device failure.
struct Control {
  std::optional<std::string> failure;
};

// How the devices were opened; an absent side has an empty name and zeros.
struct Opened {
  std::string input_name;
  std::string output_name;
  std::uint32_t input_rate = 0;
  std::uint32_t input_buffer = 0;  // period size in frames
  std::uint32_t output_rate = 0;
  std::uint32_t output_buffer = 0;
  std::uint16_t input_channels = 0;
  std::uint16_t output_channels = 0;
};

struct LinkCounters {
  std::atomic<std::uint32_t> dropped{0};    // blocks the full sample queue refused
  std::atomic<std::uint32_t> overruns{0};   // device over- and underruns, refused real time
  std::atomic<std::uint32_t> underruns{0};  // of those, the output's in a burst: silence on the air
};

// Run once by the link's thread after the devices are closed: the failure text, or none after
// a stop. Never run when opening failed.
using ClosingAction = std::move_only_function<void(std::optional<std::string>)>;

// The owner's handle. Dropping it stops the link, as `stop` does.
class AudioLink {
 public:
  AudioLink(common::Sender<Control> control, std::shared_ptr<PlayerShared> player,
            std::shared_ptr<LinkCounters> counters);
  AudioLink(AudioLink&&) noexcept = default;
  AudioLink& operator=(AudioLink&& other) noexcept;
  ~AudioLink();

  // Closes the Player with "the modem was stopped" and asks the thread to end; never waits.
  void stop();

  std::uint32_t dropped() const { return counters_->dropped; }
  std::uint32_t overruns() const { return counters_->overruns; }
  std::uint32_t underruns() const { return counters_->underruns; }
  const std::shared_ptr<PlayerShared>& player() const { return player_; }

 private:
  common::Sender<Control> control_;
  std::shared_ptr<PlayerShared> player_;
  std::shared_ptr<LinkCounters> counters_;
};

struct OpenedLink {
  AudioLink link;
  Player player;  // at the output's rate; closed with "this link has no sound output" without one
  common::Receiver<SampleBlock> samples;
  Opened opened;
};

// Opens the chosen devices on a new "modem-audio" thread and waits up to 15 s for them. A
// side that stays silent for `kSilentLimit` closes the link with "the sound {} "{}" stopped:
// {}", as a device failure does. Fails
// with "nothing to open", "could not start the audio thread: {}", "the sound devices did not
// open in time", the texts of `find_device`, "could not open "{}" for transmitting: {}",
// "could not open "{}" for listening: {}" or "could not start "{}": {}".
std::expected<OpenedLink, std::string> open_either(std::shared_ptr<AudioHost> host, std::optional<DeviceEntry> input,
                                                   std::optional<DeviceEntry> output, ClosingAction closing);

// A period of 25 ms, at least 64 frames.
std::uint32_t short_period(std::uint32_t rate);

}  // namespace modem::audio
