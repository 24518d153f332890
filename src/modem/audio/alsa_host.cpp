#include "modem/audio/alsa_host.hpp"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "modem/audio/sample_format.hpp"
#include "runtime/thread_name.hpp"

namespace modem::audio {
namespace {

std::string alsa_error(int code) { return snd_strerror(code); }

// What a stream's buffer holds, in ms. Playback queues that much at most: a burst plays on
// through a second in which this process or the sound server got no CPU (a loaded machine,
// both at normal priority).
constexpr snd_pcm_uframes_t kBufferMs = 1000;
// A new playback stream queues kStartingQueueMs, sound or silence, until kStartingMs have gone
// through it: a sound server may have rendered up to two seconds ahead before the stream joined
// (PulseAudio's null sink with no other client does), and sound written far ahead of real time
// until those have passed is mixed in by rewinding the same few milliseconds again and again,
// which loses most of it on the sink's monitor.
constexpr std::uint64_t kStartingMs = 2500;
constexpr snd_pcm_uframes_t kStartingQueueMs = 200;
// What a capture stream reads at once at most, in bytes: what ALSA's PulseAudio plugin asks its
// server to keep for a stream that is late, so that even a read that late takes it all. A device
// that holds more, or is never empty, is read in pieces of that size.
constexpr std::size_t kMostReadBytes = std::size_t{4} << 20;

struct FormatPair {
  SampleFormat ours;
  snd_pcm_format_t alsa;
};

// In the order a device's default is chosen: what sound cards carry natively first.
constexpr std::array<FormatPair, 13> kFormats{{
    {SampleFormat::I16, SND_PCM_FORMAT_S16},
    {SampleFormat::I32, SND_PCM_FORMAT_S32},
    {SampleFormat::F32, SND_PCM_FORMAT_FLOAT},
    {SampleFormat::I24, SND_PCM_FORMAT_S24},
    {SampleFormat::U8, SND_PCM_FORMAT_U8},
    {SampleFormat::I8, SND_PCM_FORMAT_S8},
    {SampleFormat::U16, SND_PCM_FORMAT_U16},
    {SampleFormat::U32, SND_PCM_FORMAT_U32},
    {SampleFormat::U24, SND_PCM_FORMAT_U24},
    {SampleFormat::F64, SND_PCM_FORMAT_FLOAT64},
    {SampleFormat::DsdU8, SND_PCM_FORMAT_DSD_U8},
    {SampleFormat::DsdU16, SND_PCM_FORMAT_DSD_U16_LE},
    {SampleFormat::DsdU32, SND_PCM_FORMAT_DSD_U32_LE},
}};

std::optional<snd_pcm_format_t> alsa_format(SampleFormat format) {
  for (const auto& f : kFormats)
    if (f.ours == format) return f.alsa;
  return std::nullopt;
}

// A PCM handle that closes itself.
struct Pcm {
  snd_pcm_t* handle = nullptr;
  Pcm() = default;
  Pcm(const Pcm&) = delete;
  Pcm& operator=(const Pcm&) = delete;
  ~Pcm() {
    if (handle) snd_pcm_close(handle);
  }
  snd_pcm_t* release() { return std::exchange(handle, nullptr); }
};

// Non-blocking: the stream threads wait in poll, never in a read or write.
std::expected<void, std::string> open_pcm(Pcm& pcm, const std::string& name, bool capture) {
  const int e = snd_pcm_open(&pcm.handle, name.c_str(), capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK,
                             SND_PCM_NONBLOCK);
  if (e < 0) {
    pcm.handle = nullptr;
    return std::unexpected(alsa_error(e));
  }
  return {};
}

struct Hint {
  std::string name;
  std::optional<std::string> description;
  Direction direction;
};

std::expected<std::vector<Hint>, std::string> hints() {
  void** list = nullptr;
  if (int e = snd_device_name_hint(-1, "pcm", &list); e < 0) return std::unexpected(alsa_error(e));
  std::vector<Hint> out;
  for (void** h = list; h && *h; ++h) {
    auto text = [&](const char* key) -> std::optional<std::string> {
      char* value = snd_device_name_get_hint(*h, key);
      if (!value) return std::nullopt;
      std::string s(value);
      std::free(value);
      return s;
    };
    auto name = text("NAME");
    if (!name) continue;
    auto description = text("DESC");
    if (description) description = description->substr(0, description->find('\n'));
    const auto ioid = text("IOID");
    const Direction direction = !ioid ? Direction::both : *ioid == "Input" ? Direction::capture : Direction::playback;
    out.push_back({std::move(*name), std::move(description), direction});
  }
  snd_device_name_free_hint(list);
  return out;
}

DeviceInfo info_of(Hint hint) {
  // A hint without a description is known by its PCM name.
  std::string description = hint.description.value_or(hint.name);
  return {std::move(hint.name), std::move(description), hint.direction};
}

class AlsaStream final : public Stream {
 public:
  AlsaStream(snd_pcm_t* pcm, bool capture, SampleFormat format, std::uint16_t channels, std::uint32_t rate,
             snd_pcm_uframes_t period, snd_pcm_uframes_t buffer, CaptureCallback capture_data,
             PlaybackCallback playback_data, ErrorCallback error)
      : pcm_(pcm),
        capture_(capture),
        format_(format),
        channels_(channels),
        rate_(rate),
        period_(period),
        buffer_(buffer),
        capture_data_(std::move(capture_data)),
        playback_data_(std::move(playback_data)),
        error_(std::move(error)),
        wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  ~AlsaStream() override {
    stop_ = true;
    if (wake_ >= 0) {
      const std::uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
    }
    if (thread_.joinable()) thread_.join();
    snd_pcm_drop(pcm_);
    snd_pcm_close(pcm_);
    if (wake_ >= 0) ::close(wake_);
  }

  std::expected<void, std::string> start() override {
    if (wake_ < 0) return std::unexpected(fmt::format("no event for the stream thread: {}", std::strerror(errno)));
    if (int e = snd_pcm_prepare(pcm_); e < 0) return std::unexpected(alsa_error(e));
    if (capture_)
      if (int e = snd_pcm_start(pcm_); e < 0) return std::unexpected(alsa_error(e));
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
      return std::unexpected(std::string(e.what()));
    }
    return {};
  }

  std::uint32_t period_frames() const override { return static_cast<std::uint32_t>(period_); }

 private:
  void run() {
    runtime::set_thread_name(capture_ ? "modem-audio-in" : "modem-audio-out");
    const int count = snd_pcm_poll_descriptors_count(pcm_);
    if (count <= 0) {
      fail(count < 0 ? count : -EINVAL);
      return;
    }
    std::vector<pollfd> fds(static_cast<std::size_t>(count) + 1);
    fds[0] = {wake_, POLLIN, 0};
    if (int e = snd_pcm_poll_descriptors(pcm_, fds.data() + 1, static_cast<unsigned>(count)); e < 0) {
      fail(e);
      return;
    }
    // Capture reads all the device holds at once (see read_all), playback a period.
    std::vector<std::byte> buffer(frame_bytes() * (capture_ ? std::max(buffer_, period_) : period_));
    // An idle output has room it does not fill, which the device's descriptors would report
    // at once for ever: it waits a period on its own event alone.
    const int period_ms = static_cast<int>((period_ * 1000 + rate_ - 1) / std::max<std::uint32_t>(rate_, 1));
    bool idle = false;

    while (!stop_) {
      for (auto& f : fds) f.revents = 0;
      const int woke = idle ? ::poll(fds.data(), 1, period_ms) : ::poll(fds.data(), fds.size(), -1);
      if (woke < 0) {
        if (errno == EINTR) continue;
        fail(-errno);
        return;
      }
      if (fds[0].revents || stop_) return;
      if (idle) {
        const Moved moved = transfer(buffer);
        if (moved == Moved::ended) return;
        idle = moved == Moved::idle;
        continue;
      }
      unsigned short revents = 0;
      if (int e = snd_pcm_poll_descriptors_revents(pcm_, fds.data() + 1, static_cast<unsigned>(count), &revents);
          e < 0) {
        fail(e);
        return;
      }
      if (revents & POLLERR) {
        if (!recover(state_error())) return;
        continue;
      }
      if (!(revents & (capture_ ? POLLIN : POLLOUT))) continue;
      const Moved moved = transfer(buffer);
      if (moved == Moved::ended) return;
      idle = moved == Moved::idle;
    }
  }

  std::size_t frame_bytes() const { return sample_bytes(format_) * (channels_ == 0 ? 1 : channels_); }

  // The error that the state of a stream reporting POLLERR stands for.
  int state_error() const {
    switch (snd_pcm_state(pcm_)) {
      case SND_PCM_STATE_XRUN: return -EPIPE;
      case SND_PCM_STATE_SUSPENDED: return -ESTRPIPE;
      case SND_PCM_STATE_DISCONNECTED: return -ENODEV;
      default: return -EBADFD;
    }
  }

  enum class Moved {
    ended,  // the stream ended
    full,   // the device has no room (or no data) for a period: its descriptors tell when
    idle,   // a playback stream holds enough for now: it asks again a period later
  };

  // Moves every whole period the device has room for, or, once a period has come in, every
  // frame it holds; silence only while the device holds fewer than kIdlePeriods, and while
  // starting no more than kStartingQueueMs.
  Moved transfer(std::vector<std::byte>& buffer) {
    // A device that is never full (or never empty) keeps this loop going: the stop is seen here.
    while (!stop_) {
      const snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_);
      if (avail < 0) return recover(static_cast<int>(avail)) ? Moved::full : Moved::ended;
      if (static_cast<snd_pcm_uframes_t>(avail) < period_) return Moved::full;
      snd_pcm_sframes_t done;
      if (capture_) {
        done = read_all(buffer, static_cast<snd_pcm_uframes_t>(avail));
        if (done > 0)
          capture_data_(
              std::span<const std::byte>(buffer.data(), static_cast<std::size_t>(snd_pcm_frames_to_bytes(pcm_, done))));
      } else {
        const auto queued = buffer_ - std::min<snd_pcm_uframes_t>(static_cast<snd_pcm_uframes_t>(avail), buffer_);
        const bool starting = written_ < std::uint64_t{rate_} * kStartingMs / 1000;
        if (starting && queued >= snd_pcm_uframes_t{rate_} * kStartingQueueMs / 1000) return Moved::idle;
        snd_pcm_format_set_silence(*alsa_format(format_), buffer.data(), static_cast<unsigned>(period_ * channels_));
        PlaybackTiming timing;
        timing.callback = afsk_modem::Clock::system().now();
        snd_pcm_sframes_t delay = 0;
        if (snd_pcm_delay(pcm_, &delay) < 0 || delay < 0) delay = 0;
        timing.playback = timing.callback + std::chrono::duration_cast<afsk_modem::Clock::duration>(
                                                std::chrono::duration<double>(static_cast<double>(delay) / rate_));
        const bool sound = playback_data_(std::span<std::byte>(buffer), timing);
        if (!sound && !starting && queued >= kIdlePeriods * period_) return Moved::idle;
        done = snd_pcm_writei(pcm_, buffer.data(), period_);
        if (done > 0) written_ += static_cast<std::uint64_t>(done);
      }
      if (done == -EAGAIN) return Moved::full;
      if (done < 0 && !recover(static_cast<int>(done))) return Moved::ended;
    }
    return Moved::ended;
  }

  // Reads until the device holds nothing, `buffer` growing to what it held (up to
  // kMostReadBytes): the frames read, or the error when there were none. All of it, and before
  // anything is handed on: ALSA's PulseAudio plugin keeps a fragment it has read only part of
  // borrowed from the server's shared memory until the next read, and a server that dies
  // meanwhile leaves libpulse's own thread waiting for that fragment for ever, holding the lock
  // every later call on the device needs. What the device holds ends with a whole fragment, but
  // the plugin reports a frame less than the stream's buffer at most: a stream woken later than
  // its buffer lasts ends that read inside a fragment, and reads the rest at once, not after the
  // callback or a wait.
  snd_pcm_sframes_t read_all(std::vector<std::byte>& buffer, snd_pcm_uframes_t avail) {
    const std::size_t frame = frame_bytes();
    const snd_pcm_uframes_t most = std::max(buffer.size(), kMostReadBytes) / frame;
    snd_pcm_uframes_t got = 0;
    while (avail > 0 && got < most && !stop_) {
      const snd_pcm_uframes_t frames = std::min(avail, most - got);
      if ((got + frames) * frame > buffer.size()) buffer.resize((got + frames) * frame);
      std::byte* at = buffer.data() + got * frame;
      // A device that gives fewer frames than asked leaves silence, not older samples.
      snd_pcm_format_set_silence(*alsa_format(format_), at, static_cast<unsigned>(frames * channels_));
      const snd_pcm_sframes_t done = snd_pcm_readi(pcm_, at, frames);
      if (done <= 0) return got > 0 ? static_cast<snd_pcm_sframes_t>(got) : done;
      got += static_cast<snd_pcm_uframes_t>(done);
      // An error here comes again on the transfer's next look at the device.
      const snd_pcm_sframes_t more = snd_pcm_avail_update(pcm_);
      avail = more > 0 ? static_cast<snd_pcm_uframes_t>(more) : 0;
    }
    return static_cast<snd_pcm_sframes_t>(got);
  }

  // After an over- or underrun the stream is prepared again and goes on; any other error ends
  // it. False when it ended.
  bool recover(int error) {
    if (error == -EAGAIN) return true;
    if (error == -EPIPE || error == -ESTRPIPE) {
      error_({ErrorKind::xrun, error == -EPIPE ? (capture_ ? "overrun" : "underrun") : "suspended"});
      if (int e = snd_pcm_recover(pcm_, error, 1); e < 0) return fail(e);
      if (capture_)
        if (int e = snd_pcm_start(pcm_); e < 0 && e != -EBADFD) return fail(e);
      return true;
    }
    return fail(error);
  }

  // Reports the end of the stream; always false.
  bool fail(int error) {
    error_({ErrorKind::failed, alsa_error(error)});
    return false;
  }

  snd_pcm_t* pcm_;
  bool capture_;
  SampleFormat format_;
  std::uint16_t channels_;
  std::uint32_t rate_;
  snd_pcm_uframes_t period_;
  snd_pcm_uframes_t buffer_;
  std::uint64_t written_ = 0;  // frames written since the start
  CaptureCallback capture_data_;
  PlaybackCallback playback_data_;
  ErrorCallback error_;
  int wake_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::expected<std::unique_ptr<Stream>, std::string> build(const DeviceInfo& device, bool capture,
                                                          const StreamRequest& request, CaptureCallback capture_data,
                                                          PlaybackCallback playback_data, ErrorCallback error) {
  const auto format = alsa_format(request.format);
  if (!format || !is_pcm(request.format))
    return std::unexpected(fmt::format("a sample format this cannot use ({})", format_name(request.format)));
  Pcm pcm;
  if (auto opened = open_pcm(pcm, device.pcm, capture); !opened) return std::unexpected(opened.error());
  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  auto check = [](int e) -> std::expected<void, std::string> {
    if (e < 0) return std::unexpected(alsa_error(e));
    return {};
  };
  std::expected<void, std::string> step = check(snd_pcm_hw_params_any(pcm.handle, hw));
  if (step) step = check(snd_pcm_hw_params_set_access(pcm.handle, hw, SND_PCM_ACCESS_RW_INTERLEAVED));
  if (step) step = check(snd_pcm_hw_params_set_format(pcm.handle, hw, *format));
  if (step) step = check(snd_pcm_hw_params_set_channels(pcm.handle, hw, request.channels));
  if (step) step = check(snd_pcm_hw_params_set_rate(pcm.handle, hw, request.rate, 0));
  if (step && request.period_frames) {
    step = check(snd_pcm_hw_params_set_period_size(pcm.handle, hw, *request.period_frames, 0));
    // Playback: room for a second of a burst; idle, the stream fills only kIdlePeriods of it.
    // Capture: as much, which adds no delay as each wake-up reads all that has come in: ALSA's
    // PulseAudio plugin reports no more than the buffer holds, and a wake-up up to a second
    // late then finds all of it in one read (see read_all).
    snd_pcm_uframes_t buffer =
        std::max<snd_pcm_uframes_t>(*request.period_frames * 4, snd_pcm_uframes_t{request.rate} * kBufferMs / 1000);
    if (step) step = check(snd_pcm_hw_params_set_buffer_size_near(pcm.handle, hw, &buffer));
  }
  if (step) step = check(snd_pcm_hw_params(pcm.handle, hw));
  if (!step) return std::unexpected(step.error());

  snd_pcm_uframes_t period = 0;
  int dir = 0;
  if (auto e = check(snd_pcm_hw_params_get_period_size(hw, &period, &dir)); !e) return std::unexpected(e.error());
  if (period == 0) return std::unexpected(std::string("the device gave a period of no frames"));
  snd_pcm_uframes_t buffer = 0;
  if (auto e = check(snd_pcm_hw_params_get_buffer_size(hw, &buffer)); !e) return std::unexpected(e.error());

  snd_pcm_sw_params_t* sw;
  snd_pcm_sw_params_alloca(&sw);
  step = check(snd_pcm_sw_params_current(pcm.handle, sw));
  if (step) step = check(snd_pcm_sw_params_set_avail_min(pcm.handle, sw, period));
  if (step) step = check(snd_pcm_sw_params(pcm.handle, sw));
  if (!step) return std::unexpected(step.error());

  return std::make_unique<AlsaStream>(pcm.release(), capture, request.format, request.channels, request.rate, period,
                                      buffer, std::move(capture_data), std::move(playback_data), std::move(error));
}

}  // namespace

std::expected<std::vector<DeviceInfo>, std::string> AlsaHost::devices() {
  auto found = hints();
  if (!found) return std::unexpected(found.error());
  std::vector<DeviceInfo> out;
  for (auto& h : *found) out.push_back(info_of(std::move(h)));
  return out;
}

std::optional<DeviceInfo> AlsaHost::default_device() {
  if (auto named = device("default")) return named;
  return DeviceInfo{"default", "default", Direction::both};
}

std::optional<DeviceInfo> AlsaHost::device(std::string_view pcm) {
  auto found = hints();
  if (!found) return std::nullopt;
  for (auto& h : *found)
    if (h.name == pcm) return info_of(std::move(h));
  return std::nullopt;
}

std::expected<StreamConfig, std::string> AlsaHost::default_config(const DeviceInfo& device, bool capture) {
  Pcm pcm;
  if (auto opened = open_pcm(pcm, device.pcm, capture); !opened) return std::unexpected(opened.error());
  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  if (int e = snd_pcm_hw_params_any(pcm.handle, hw); e < 0) return std::unexpected(alsa_error(e));

  StreamConfig config;
  unsigned channels = 0;
  if (snd_pcm_hw_params_test_channels(pcm.handle, hw, 2) == 0)
    channels = 2;
  else if (snd_pcm_hw_params_test_channels(pcm.handle, hw, 1) == 0)
    channels = 1;
  else if (int e = snd_pcm_hw_params_get_channels_min(hw, &channels); e < 0)
    return std::unexpected(alsa_error(e));
  config.channels = static_cast<std::uint16_t>(channels);

  unsigned rate = 0;
  int dir = 0;
  if (snd_pcm_hw_params_test_rate(pcm.handle, hw, 48000, 0) == 0)
    rate = 48000;
  else if (snd_pcm_hw_params_test_rate(pcm.handle, hw, 44100, 0) == 0)
    rate = 44100;
  else if (int e = snd_pcm_hw_params_get_rate_max(hw, &rate, &dir); e < 0)
    return std::unexpected(alsa_error(e));
  config.rate = rate;

  for (const auto& f : kFormats) {
    if (snd_pcm_hw_params_test_format(pcm.handle, hw, f.alsa) == 0) {
      config.format = f.ours;
      return config;
    }
  }
  return std::unexpected(std::string("the device offers no sample format this knows"));
}

std::expected<std::unique_ptr<Stream>, std::string> AlsaHost::build_capture(const DeviceInfo& device,
                                                                            const StreamRequest& request,
                                                                            CaptureCallback data, ErrorCallback error) {
  return build(device, true, request, std::move(data), {}, std::move(error));
}

std::expected<std::unique_ptr<Stream>, std::string> AlsaHost::build_playback(const DeviceInfo& device,
                                                                             const StreamRequest& request,
                                                                             PlaybackCallback data,
                                                                             ErrorCallback error) {
  return build(device, false, request, {}, std::move(data), std::move(error));
}

std::shared_ptr<AudioHost> default_host() {
  static const std::shared_ptr<AudioHost> host = std::make_shared<AlsaHost>();
  return host;
}

}  // namespace modem::audio
