#include "modem/audio/audio_link.hpp"

#include <chrono>
#include <system_error>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "common/os_error.hpp"
#include "modem/audio/sample_format.hpp"
#include "runtime/thread_name.hpp"

namespace modem::audio {
namespace {

using namespace std::chrono_literals;

#ifndef PELLUCOR_OPEN_SLOWDOWN
#define PELLUCOR_OPEN_SLOWDOWN 1  // sanitizer builds set more
#endif
constexpr auto kOpenLimit = 15s * PELLUCOR_OPEN_SLOWDOWN;
constexpr std::size_t kControlRoom = 8;
// How often the link's thread looks whether its devices still call back.
constexpr auto kWatchEvery = 250ms;
// How long a failed link waits for its devices to be let go before its owner hears of it.
constexpr auto kLetGoLimit = 1s;

using OpenReport = std::expected<Opened, std::string>;

struct Streams {
  Opened opened;
  std::unique_ptr<Stream> output;
  std::unique_ptr<Stream> input;
};

// Calls of each side's data callback so far: the link's thread watches that they go on.
struct Calls {
  std::atomic<std::uint64_t> input{0};
  std::atomic<std::uint64_t> output{0};
};

// What each stream's error callback shares with the other stream of the link.
struct ErrorContext {
  common::Sender<Control> control;
  std::shared_ptr<LinkCounters> counters;
  std::shared_ptr<std::atomic<bool>> failed;
  std::shared_ptr<PlayerShared> player;
  std::shared_ptr<Calls> calls = std::make_shared<Calls>();
};

std::string stopped_text(std::string_view kind, std::string_view device, std::string_view why) {
  return fmt::format("the sound {} \"{}\" stopped: {}", kind, device, why);
}

ErrorCallback error_callback(const ErrorContext& context, std::string device, std::string_view kind) {
  return [context, device = std::move(device), kind](const StreamError& error) {
    if (error.kind == ErrorKind::xrun || error.kind == ErrorKind::realtime_refused) {
      ++context.counters->overruns;
      // An idle output that runs dry only lets silence follow silence.
      if (error.kind == ErrorKind::xrun && kind == "output" && context.player->sounding())
        ++context.counters->underruns;
      return;
    }
    // Only the first failure of either stream (or of the link's watch) closes the link.
    if (context.failed->exchange(true)) return;
    context.control.offer(Control{stopped_text(kind, device, error.text)});
  };
}

std::string cannot_use(SampleFormat format) {
  return fmt::format("a sample format this cannot use ({})", format_name(format));
}

CaptureCallback input_stream(SampleFormat format, std::uint16_t channels, common::Sender<SampleBlock> samples,
                             std::shared_ptr<LinkCounters> counters, std::shared_ptr<Calls> calls) {
  CaptureCallback callback;
  with_format(format, [&]<SampleFormat F>() {
    callback = [channels, samples, counters, calls](std::span<const std::byte> bytes) {
      ++calls->input;
      if (samples.offer(convert::first_channel<F>(bytes, channels)) == common::Offered::full) ++counters->dropped;
    };
  });
  return callback;
}

PlaybackCallback counted(PlaybackCallback play, std::shared_ptr<Calls> calls) {
  return [play = std::move(play), calls](std::span<std::byte> buffer, const PlaybackTiming& timing) {
    ++calls->output;
    return play(buffer, timing);
  };
}

// Builds with a 25 ms period first; a device that refuses it gets its own default.
template <class Build>
std::expected<std::unique_ptr<Stream>, std::string> with_short_buffers(const StreamConfig& config, Build&& build) {
  StreamRequest request{config.channels, config.rate, config.format, short_period(config.rate)};
  if (auto stream = build(request)) return stream;
  request.period_frames.reset();
  return build(request);
}

// One opened side of a link.
struct Side {
  std::string name;
  std::uint32_t rate = 0;
  std::uint32_t buffer = 0;
  std::uint16_t channels = 0;
  std::unique_ptr<Stream> stream;
};

// Opens `device` for capture or playback in its default configuration; `build` makes the
// stream for a request, the configuration and the device's name.
template <class Build>
std::expected<Side, std::string> open_side(AudioHost& host, const DeviceInfo& device, bool capture, Build&& build) {
  Side side;
  side.name = description_or_name(device);
  auto refused = [&](const std::string& why) {
    return std::unexpected(
        fmt::format("could not open \"{}\" for {}: {}", side.name, capture ? "listening" : "transmitting", why));
  };
  auto config = host.default_config(device, capture);
  if (!config) return refused(config.error());
  if (!is_pcm(config->format)) return refused(cannot_use(config->format));
  auto stream =
      with_short_buffers(*config, [&](const StreamRequest& request) { return build(request, *config, side.name); });
  if (!stream) return refused(stream.error());
  if (auto started = (*stream)->start(); !started)
    return std::unexpected(fmt::format("could not start \"{}\": {}", side.name, started.error()));
  side.rate = config->rate;
  side.channels = config->channels;
  side.buffer = (*stream)->period_frames();
  side.stream = std::move(*stream);
  return side;
}

std::expected<Streams, std::string> build_streams(AudioHost& host, const std::optional<DeviceEntry>& input,
                                                  const std::optional<DeviceEntry>& output,
                                                  common::Sender<SampleBlock> samples,
                                                  const std::shared_ptr<PlayerShared>& player,
                                                  const ErrorContext& errors) {
  std::optional<DeviceInfo> in, out;
  if (input) {
    auto found = find_device(host, *input, true);
    if (!found) return std::unexpected(found.error());
    in = std::move(*found);
  }
  if (output) {
    auto found = find_device(host, *output, false);
    if (!found) return std::unexpected(found.error());
    out = std::move(*found);
  }
  if (!out) close_player(*player, "this link has no sound output");

  // The output first; what opened is dropped, and so closed, when the input fails.
  Streams streams;
  if (out) {
    auto side = open_side(
        host, *out, false, [&](const StreamRequest& request, const StreamConfig& config, const std::string& name) {
          return host.build_playback(
              *out, request, counted(output_stream(player, config.format, config.channels, config.rate), errors.calls),
              error_callback(errors, name, "output"));
        });
    if (!side) return std::unexpected(side.error());
    streams.opened.output_name = side->name;
    streams.opened.output_rate = side->rate;
    streams.opened.output_channels = side->channels;
    streams.opened.output_buffer = side->buffer;
    streams.output = std::move(side->stream);
  }
  if (in) {
    auto side = open_side(
        host, *in, true, [&](const StreamRequest& request, const StreamConfig& config, const std::string& name) {
          return host.build_capture(
              *in, request, input_stream(config.format, config.channels, samples, errors.counters, errors.calls),
              error_callback(errors, name, "input"));
        });
    if (!side) return std::unexpected(side.error());
    streams.opened.input_name = side->name;
    streams.opened.input_rate = side->rate;
    streams.opened.input_channels = side->channels;
    streams.opened.input_buffer = side->buffer;
    streams.input = std::move(side->stream);
  }
  return streams;
}

// One side's calls as the link's thread last saw them.
class Watch {
 public:
  // Before its first call a side has twice the limit: a loaded machine starts a stream late.
  Watch(const std::atomic<std::uint64_t>& calls, std::chrono::steady_clock::time_point now)
      : calls_(calls), seen_(calls), since_(now + kSilentLimit) {}
  // True once the side has not called back for kSilentLimit while it had to.
  bool silent(bool due, std::chrono::steady_clock::time_point now) {
    const std::uint64_t calls = calls_;
    if (calls != seen_ || !due) {
      seen_ = calls;
      since_ = now;
      return false;
    }
    return now - since_ >= kSilentLimit;
  }

 private:
  const std::atomic<std::uint64_t>& calls_;
  std::uint64_t seen_;
  std::chrono::steady_clock::time_point since_;
};

// Waits for a stop request or a failure, the silence of a side being one: the input must
// deliver all the time, the output whenever a play is under way. The failure text, or none
// for a stop.
std::optional<std::string> wait_for_end(common::Receiver<Control>& control, const ErrorContext& errors,
                                        const Opened& opened, const PlayerShared& player) {
  const auto start = std::chrono::steady_clock::now();
  Watch input(errors.calls->input, start), output(errors.calls->output, start);
  for (;;) {
    if (auto message = control.receive_within(kWatchEvery)) return message->failure;
    // Every sender gone: nobody can stop or fail the link any more.
    if (control.closed()) return std::nullopt;
    const auto now = std::chrono::steady_clock::now();
    std::optional<std::string> silent;
    if (opened.input_rate != 0 && input.silent(true, now))
      silent =
          stopped_text("input", opened.input_name, fmt::format("no sound came from it for {} s", kSilentLimit.count()));
    else if (opened.output_rate != 0 && output.silent(player.playing(), now))
      silent =
          stopped_text("output", opened.output_name, fmt::format("it took no sound for {} s", kSilentLimit.count()));
    // A stream that failed first has its own text on the way.
    if (silent && !errors.failed->exchange(true)) return silent;
  }
}

struct ThreadParts {
  std::shared_ptr<AudioHost> host;
  std::optional<DeviceEntry> input;
  std::optional<DeviceEntry> output;
  common::Sender<SampleBlock> samples;
  common::Receiver<Control> control;
  common::Sender<OpenReport> report;
  std::shared_ptr<PlayerShared> player;
  ErrorContext errors;
  ClosingAction closing;
};

void audio_thread(ThreadParts parts) {
  runtime::set_thread_name("modem-audio");
  auto built =
      build_streams(*parts.host, parts.input, parts.output, std::move(parts.samples), parts.player, parts.errors);
  // The error callbacks keep their own senders; the thread's own would keep its wait alive.
  parts.errors.control.reset();
  if (!built) {
    parts.report.offer(std::unexpected(built.error()));
    return;
  }
  if (parts.report.offer(built->opened) != common::Offered::sent) return;  // nobody waits any more
  parts.report.reset();

  std::optional<std::string> failure = wait_for_end(parts.control, parts.errors, built->opened, *parts.player);
  close_player(*parts.player, failure ? std::string_view(*failure) : kStopped);
  if (!failure) {
    built->output.reset();
    built->input.reset();
    parts.closing(std::nullopt);
    return;
  }
  // A sound server that is held still (stopped, not dead) keeps ALSA's PulseAudio plugin
  // waiting in its drop for as long: the owner hears of the failure after kLetGoLimit at the
  // latest, and this thread ends with the one that lets the devices go.
  auto [done_tx, done_rx] = common::channel<bool>(1);
  std::optional<std::thread> letting_go;
  try {
    letting_go.emplace([streams = std::move(*built), done = std::move(done_tx)]() mutable {
      runtime::set_thread_name("modem-audio-end");
      streams.output.reset();
      streams.input.reset();
      done.offer(true);
    });
  } catch (const std::system_error&) {
    built->output.reset();
    built->input.reset();
  }
  if (letting_go) done_rx.receive_within(kLetGoLimit);
  parts.closing(std::move(failure));
  if (letting_go) letting_go->join();
}

}  // namespace

std::uint32_t short_period(std::uint32_t rate) { return std::max<std::uint32_t>(rate / 40, 64); }

AudioLink::AudioLink(common::Sender<Control> control, std::shared_ptr<PlayerShared> player,
                     std::shared_ptr<LinkCounters> counters)
    : control_(std::move(control)), player_(std::move(player)), counters_(std::move(counters)) {}

AudioLink& AudioLink::operator=(AudioLink&& other) noexcept {
  if (this != &other) {
    stop();
    control_ = std::move(other.control_);
    player_ = std::move(other.player_);
    counters_ = std::move(other.counters_);
  }
  return *this;
}

AudioLink::~AudioLink() { stop(); }

void AudioLink::stop() {
  if (player_) close_player(*player_, kStopped);
  if (control_) control_.offer(Control{});
}

std::expected<OpenedLink, std::string> open_either(std::shared_ptr<AudioHost> host, std::optional<DeviceEntry> input,
                                                   std::optional<DeviceEntry> output, ClosingAction closing) {
  if (!input && !output) return std::unexpected(std::string("nothing to open"));
  auto [control_tx, control_rx] = common::channel<Control>(kControlRoom);
  auto [samples_tx, samples_rx] = common::channel<SampleBlock>(kSampleQueueBlocks);
  auto [report_tx, report_rx] = common::channel<OpenReport>(1);
  auto player = std::make_shared<PlayerShared>(host->clock());
  auto counters = std::make_shared<LinkCounters>();

  ThreadParts parts{host,
                    std::move(input),
                    std::move(output),
                    std::move(samples_tx),
                    std::move(control_rx),
                    std::move(report_tx),
                    player,
                    ErrorContext{control_tx, counters, std::make_shared<std::atomic<bool>>(false), player},
                    std::move(closing)};
  try {
    std::thread(audio_thread, std::move(parts)).detach();
  } catch (const std::system_error& error) {
    return std::unexpected(fmt::format("could not start the audio thread: {}", common::os_error(error.code().value())));
  }

  auto report = report_rx.receive_or_give_up(std::chrono::steady_clock::now() + kOpenLimit);
  if (!report) return std::unexpected(std::string("the sound devices did not open in time"));
  if (!*report) return std::unexpected(report->error());
  const std::uint32_t rate = (*report)->output_rate;
  return OpenedLink{AudioLink(std::move(control_tx), player, std::move(counters)), Player(player, rate),
                    std::move(samples_rx), std::move(**report)};
}

}  // namespace modem::audio
