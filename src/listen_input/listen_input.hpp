#pragma once
// One capture per sound input, shared by the named listeners "sstv" and "cw". The first
// listener of an input opens its capture, the last one to leave stops it; a "listen-input"
// thread per capture hands every listener its own copy of each block, without ever waiting
// for one. While a picture or Morse text is sent, every capture is muted.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/channel.hpp"
#include "modem/audio/audio_host.hpp"

namespace listen_input {

using Block = std::vector<float>;

// Room for this many blocks in each listener's queue.
inline constexpr std::size_t kSinkBlocks = 256;

// Told once, with the failure text, when the input under a listener fails.
using Gone = std::move_only_function<void(std::string)>;
// Given to the opener: the failure text when the device failed, none after a stop.
using DeviceGone = std::move_only_function<void(std::optional<std::string>)>;

// A capture as the opener hands it over.
struct OpenedInput {
  common::Receiver<Block> blocks;  // closed when the capture ends
  std::string label;
  std::uint32_t rate = 0;
  std::function<void()> stop;
  std::function<std::uint32_t()> overruns;  // blocks the audio layer itself had no room for
};

// Opens the input chosen by id and name (the page's `inputId` and `inputName`) for capture.
using Opener = std::function<std::expected<OpenedInput, std::string>(const std::string& id, const std::string& name,
                                                                     DeviceGone gone)>;

struct Joined {
  common::Receiver<Block> blocks;
  std::string label;
  std::uint32_t rate = 0;
  bool shared = false;  // the capture was already open for another listener
};

// One listener on one input.
struct Sink {
  common::Sender<Block> sender;
  std::string name;
  std::shared_ptr<std::atomic<std::uint32_t>> drops;
  Gone gone;
};

// An input's listeners, shared with its "listen-input" thread.
struct Sinks {
  std::mutex mutex;
  std::vector<Sink> list;
};

class ListenInput;

// While it exists the input is muted and names what is being sent.
class Transmitting {
 public:
  explicit Transmitting(std::shared_ptr<ListenInput> input) : input_(std::move(input)) {}
  Transmitting(Transmitting&&) noexcept = default;
  Transmitting& operator=(Transmitting&&) = delete;
  Transmitting(const Transmitting&) = delete;
  ~Transmitting();

 private:
  std::shared_ptr<ListenInput> input_;
};

class ListenInput : public std::enable_shared_from_this<ListenInput> {
 public:
  // Captures through the sound-device layer's default audio system.
  ListenInput();
  // `before_listing` runs in every join that opened a device, after the opener returned and
  // before the input is listed: tests put a device failure there.
  explicit ListenInput(Opener opener, std::function<void()> before_listing = {});
  ListenInput(const ListenInput&) = delete;
  ListenInput& operator=(const ListenInput&) = delete;

  // Puts the listener `sink` ("sstv" or "cw") on the input of `id` and `name`, replacing a
  // sink of that name it had before; opens the input when no listener has it open. Fails with
  // the opener's text, the failure of a device that ended while it opened, or "could not start
  // listening: {}".
  std::expected<Joined, std::string> join(std::string_view sink, const std::string& id, const std::string& name,
                                          Gone gone);
  // Removes every sink of that name; inputs left without a sink are stopped. Their queues end
  // after what they hold; their `gone` is never called.
  void leave(std::string_view sink);
  // Mutes every input until the guard ends; "{} is being sent" names the one already sending.
  std::expected<Transmitting, std::string> transmitting(std::string_view what);
  // Blocks lost for the first sink of that name: its own drops plus its input's overruns.
  std::uint32_t dropped(std::string_view sink) const;

  // What an input's device-gone action does; `serial` names the input.
  void device_gone(std::uint64_t serial, const std::string& text);

 private:
  friend class Transmitting;

  struct Input {
    std::string id;
    std::string name;
    std::string label;
    std::shared_ptr<Sinks> sinks;
    std::function<void()> stop;
    std::function<std::uint32_t()> overruns;
    std::uint64_t serial = 0;
    std::uint32_t rate = 0;
  };
  // The input being opened: a device that fails before the join has listed it leaves its text
  // here instead of waiting for the join.
  struct Opening {
    std::uint64_t serial = 0;
    std::optional<std::string> failure;
  };

  void end_transmission();

  Opener opener_;
  std::function<void()> before_listing_;
  std::shared_ptr<std::atomic<bool>> muted_ = std::make_shared<std::atomic<bool>>(false);
  // Joins run one at a time, each through the opening of its device (up to 15 s). Only they
  // take this lock, so `leave`, `dropped` and `device_gone`, and with them the statistics
  // commands on the main thread, never wait for a device to open.
  std::mutex join_mutex_;
  mutable std::mutex inputs_mutex_;
  std::vector<Input> inputs_;
  std::optional<Opening> opening_;  // under inputs_mutex_
  std::atomic<std::uint64_t> next_serial_{1};
  std::mutex sending_mutex_;
  std::optional<std::string> sending_;
};

// The body of an input's "listen-input" thread: every block to every sink of `sinks`, nothing
// while `muted`, until the capture's queue ends.
void spread(common::Receiver<Block> blocks, std::shared_ptr<Sinks> sinks, std::shared_ptr<std::atomic<bool>> muted);

// The RMS level of a block, as each listener shows it; 0 for an empty one.
float rms(std::span<const float> block);

// How the page names where a listener's audio comes from: "audio-channel" for the radio's
// audio channel, "microphone" otherwise.
std::string route_of(bool via_channel);

// The opener over the sound-device layer: the input alone, by id and name, on `host` (none:
// the machine's audio system).
Opener sound_opener(std::shared_ptr<modem::audio::AudioHost> host = nullptr);

}  // namespace listen_input
