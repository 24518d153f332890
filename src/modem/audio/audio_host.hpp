#pragma once
// What the sound-device layer needs of an audio system: its devices with their ids, names and
// directions, the default device, each device's default configuration, and capture and
// playback streams that call back with interleaved samples and report errors by kind. The
// machine's ALSA sits behind it in the program; tests put a clocked fake of their own there.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "afsk_modem/clock.hpp"

namespace modem::audio {

enum class SampleFormat { I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64, DsdU8, DsdU16, DsdU32 };

enum class Direction { capture, playback, both };

struct DeviceInfo {
  std::string pcm;                         // the name the audio system opens it by
  std::optional<std::string> description;  // none when it cannot be read
  Direction direction = Direction::both;

  bool captures() const { return direction != Direction::playback; }
  bool plays() const { return direction != Direction::capture; }
};

struct StreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  SampleFormat format = SampleFormat::F32;
};

struct StreamRequest {
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  SampleFormat format = SampleFormat::F32;
  std::optional<std::uint32_t> period_frames;  // none: the device's default
};

enum class ErrorKind {
  xrun,              // an overrun or underrun; the stream goes on
  realtime_refused,  // the system would not schedule the stream in real time; it goes on
  failed,            // the stream has stopped for good
};

struct StreamError {
  ErrorKind kind;
  std::string text;
};

// When a playback buffer is asked for, and when its first frame will be heard, on the host's
// clock.
struct PlaybackTiming {
  afsk_modem::Clock::time_point callback;
  afsk_modem::Clock::time_point playback;
};

// Capture: the bytes of the frames just captured. Playback: a buffer already holding silence,
// to be overwritten, and its timing; answers whether it wrote sound there. Both run on the
// stream's own thread.
using CaptureCallback = std::function<void(std::span<const std::byte>)>;
using PlaybackCallback = std::function<bool(std::span<std::byte>, const PlaybackTiming&)>;
using ErrorCallback = std::function<void(const StreamError&)>;

// A playback stream queues every period of sound as far ahead as its buffer holds, so that a
// process held off the CPU for a while finds the rest of a burst queued already. Silence it
// queues only while fewer than kIdlePeriods periods are queued, and then asks again a period
// later: an idle output keeps its device fed without delaying a burst queued meanwhile, as a
// buffer kept full of silence would by its whole length while the transmitter is keyed. (The
// machine's ALSA streams keep a short queue, sound or silence, while they start: see
// alsa_host.cpp.)
inline constexpr std::uint32_t kIdlePeriods = 2;

// A built stream; dropping it stops it and ends its callbacks.
class Stream {
 public:
  virtual ~Stream() = default;
  virtual std::expected<void, std::string> start() = 0;
  virtual std::uint32_t period_frames() const = 0;
};

class AudioHost {
 public:
  virtual ~AudioHost() = default;

  // In lower case: "alsa".
  virtual std::string_view name() const = 0;
  virtual std::expected<std::vector<DeviceInfo>, std::string> devices() = 0;
  virtual std::optional<DeviceInfo> default_device() = 0;
  // The device of that name now, or none.
  virtual std::optional<DeviceInfo> device(std::string_view pcm) = 0;
  virtual std::expected<StreamConfig, std::string> default_config(const DeviceInfo& device, bool capture) = 0;
  // A stream that calls `data` once started, for every period of playback and for every
  // period or more of capture, and `error` when something goes wrong.
  virtual std::expected<std::unique_ptr<Stream>, std::string> build_capture(const DeviceInfo& device,
                                                                            const StreamRequest& request,
                                                                            CaptureCallback data,
                                                                            ErrorCallback error) = 0;
  virtual std::expected<std::unique_ptr<Stream>, std::string> build_playback(const DeviceInfo& device,
                                                                             const StreamRequest& request,
                                                                             PlaybackCallback data,
                                                                             ErrorCallback error) = 0;
  // The clock of the playback timings, on which players measure their deadlines.
  virtual afsk_modem::Clock& clock() = 0;
};

// The machine's audio system, made on first use.
std::shared_ptr<AudioHost> default_host();

}  // namespace modem::audio
