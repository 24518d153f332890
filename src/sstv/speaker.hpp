#pragma once
// The speaker copy: received or sent SSTV audio played at a set volume on an output of the
// user's choice, on a thread of its own ("sstv-speaker"). The copy never goes out on the card
// that feeds the radio or on a device the page asked to avoid, and never holds up whoever
// feeds it: a speaker that cannot keep up loses blocks.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "common/channel.hpp"
#include "modem/audio/audio_host.hpp"
#include "modem/audio/audio_link.hpp"
#include "common/emitter.hpp"
#include "sstv/speaker_settings.hpp"

namespace sstv {

enum class SpeakerPart { receive, send };

// Sends "sstv-speaker" with `state`, the part, route 0 and `detail`.
void report_speaker(const common::Emitter& emit, SpeakerPart part, std::string_view state, std::string_view detail);

// Why a copy is not made: the event's state ("failed", "refused", "on-speaker") and detail.
struct NoCopy {
  std::string state;
  std::string detail;
};

// The speaker as the audio layer describes it, unless it is missing, is the send output, or
// shares a card with the send output, the radio input or a device to avoid. Devices that
// cannot be described take no part.
std::expected<modem::audio::DeviceEntry, NoCopy> check_speaker(modem::audio::AudioHost& host,
                                                               const SpeakerSettings& settings,
                                                               const std::optional<modem::audio::DeviceEntry>& radio,
                                                               const std::optional<modem::audio::DeviceEntry>& send_output);

class SpeakerCopy {
 public:
  // Stops the copy: its thread ends and its output closes.
  ~SpeakerCopy();
  SpeakerCopy(const SpeakerCopy&) = delete;
  SpeakerCopy& operator=(const SpeakerCopy&) = delete;

  // Hands a block at the fed rate to the copy without waiting; a full queue drops it.
  void feed(std::span<const float> samples);

  // Blocks queued for the copy's thread are at most this many.
  static constexpr std::size_t kQueueBlocks = 16;

 private:
  friend std::unique_ptr<SpeakerCopy> start_speaker(const SpeakerSettings&, SpeakerPart, std::uint32_t,
                                                    const std::optional<modem::audio::DeviceEntry>&,
                                                    const std::optional<modem::audio::DeviceEntry>&,
                                                    std::shared_ptr<modem::audio::AudioHost>, common::Emitter);
  SpeakerCopy() = default;

  common::Sender<std::vector<float>> sender_;
  std::optional<modem::audio::AudioLink> link_;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::thread thread_;
};

// The receive copy of running listening: the listening thread feeds it, the manager replaces
// it. The lock is held only to feed, take or put a copy, never while one starts or stops, and
// once listening has ended no copy is taken in.
class ReceiveCopy {
 public:
  void feed(std::span<const float> samples);
  std::unique_ptr<SpeakerCopy> take();
  // Gives `copy` back when listening has ended meanwhile.
  std::unique_ptr<SpeakerCopy> put(std::unique_ptr<SpeakerCopy> copy);
  // Listening ends: takes the copy out and keeps the slot empty from now on.
  std::unique_ptr<SpeakerCopy> close();

 private:
  std::mutex mutex_;
  std::unique_ptr<SpeakerCopy> copy_;
  bool closed_ = false;
};

// Starts a copy of audio fed at `rate`, reporting "playing", or reports why there is none.
// `radio` is the listening input (receive copies), `send_output` the output a picture plays on
// (send copies on the phone route).
std::unique_ptr<SpeakerCopy> start_speaker(const SpeakerSettings& settings, SpeakerPart part, std::uint32_t rate,
                                           const std::optional<modem::audio::DeviceEntry>& radio,
                                           const std::optional<modem::audio::DeviceEntry>& send_output,
                                           std::shared_ptr<modem::audio::AudioHost> host, common::Emitter emit);

}  // namespace sstv
