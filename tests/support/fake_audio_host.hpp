#pragma once
// A clocked stand-in for the audio system: devices the test lists, streams whose threads move
// a virtual clock by one period per callback, capture from a script, playback recorded (through
// a device buffer that a stream fills as a real one does, ahead with sound and only
// kIdlePeriods with silence), and the faults a test needs (refused buffer sizes, failed builds
// and starts, stream errors, an underrun inside a burst, a stall, a freeze, a stream whose
// closing hangs). Time passes only as the fake devices play, so every
// deadline of a player is met or missed by the same count of periods on every machine.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "afsk_modem/clock.hpp"
#include "modem/audio/audio_host.hpp"
#include "modem/audio/sample_format.hpp"

namespace test_support {

using modem::audio::Direction;
using modem::audio::SampleFormat;

// Virtual time moved by the fake devices: each running stream keeps its own time, one period
// per callback, and the clock reads the time of the stream furthest behind, so that no device
// has played less than the clock says, however the threads are scheduled. No stream runs more
// than a period ahead of the clock either, as real devices on one wall clock do: a device far
// ahead would have played its time as silence before a player's deadline was taken from the
// clock, and would then lack that time to play what the player gave it. While no stream runs
// and nobody holds the clock, a sleep or a wait moves it itself, so that a player whose output
// has closed never sleeps for ever.
class DeviceClock final : public afsk_modem::Clock {
 public:
  time_point now() override {
    std::lock_guard lock(mutex_);
    return time_point(std::chrono::nanoseconds(current()));
  }
  void sleep_for(duration d) override {
    const auto target = now() + d;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (current() >= target.time_since_epoch().count()) return;
        if (idle()) {
          floor_ = target.time_since_epoch().count();
          return;
        }
      }
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }
  // Waits are polled: the caller looks at its state and the time again after each return.
  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point deadline) override {
    bool jump;
    {
      std::lock_guard own(mutex_);
      jump = idle();
    }
    if (jump && now() < deadline) {
      lock.unlock();
      sleep_for(deadline - now());
      lock.lock();
      return;
    }
    cv.wait_for(lock, std::chrono::microseconds(200));
  }
  std::int64_t wall_ns() override { return 1'700'000'000'000'000'000; }

  // A test that drives a player by hand holds the clock: only `advance` moves it then.
  void hold(bool on) {
    std::lock_guard lock(mutex_);
    held_ = on;
  }
  void advance(duration d) {
    std::lock_guard lock(mutex_);
    floor_ = current() + std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  }

  // A stream starts at the present time; gives its slot.
  std::size_t join() {
    std::lock_guard lock(mutex_);
    streams_.push_back(current());
    return streams_.size() - 1;
  }
  // Waits until the stream in `slot` may play its next period of `step`, or `stop` is set.
  void wait_turn(std::size_t slot, duration step, const std::atomic<bool>& stop) {
    const std::int64_t ahead = std::chrono::duration_cast<std::chrono::nanoseconds>(step).count();
    while (!stop) {
      {
        std::lock_guard lock(mutex_);
        if (streams_[slot] - current() < ahead) return;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  }
  void played(std::size_t slot, duration d) {
    std::lock_guard lock(mutex_);
    streams_[slot] += std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  }
  void leave(std::size_t slot) {
    std::lock_guard lock(mutex_);
    floor_ = current();
    streams_[slot] = kGone;
  }

 private:
  static constexpr std::int64_t kGone = std::numeric_limits<std::int64_t>::max();
  bool idle() const {
    return !held_ && std::all_of(streams_.begin(), streams_.end(), [](std::int64_t t) { return t == kGone; });
  }
  std::int64_t current() const {
    const std::int64_t behind = streams_.empty() ? kGone : *std::min_element(streams_.begin(), streams_.end());
    return behind == kGone ? floor_ : std::max(floor_, behind);
  }

  std::mutex mutex_;
  std::int64_t floor_ = 1'000'000'000'000;
  std::vector<std::int64_t> streams_;  // each stream's time; kGone once it has stopped
  bool held_ = false;
};

class FakeAudioHost final : public modem::audio::AudioHost {
 public:
  using Script = std::function<std::vector<float>(std::size_t frames)>;

  struct Device {
    modem::audio::DeviceInfo info;
    modem::audio::StreamConfig capture{1, 8000, SampleFormat::F32};
    modem::audio::StreamConfig playback{1, 8000, SampleFormat::F32};
    std::optional<std::string> config_error;  // default_config fails with it
    bool refuses_fixed_period = false;        // only its default period builds
    std::uint32_t default_period = 512;
    std::optional<std::string> build_error;
    std::optional<std::string> start_error;
  };

  // ---- what the test sets up (before opening) ----
  std::vector<Device> devices_list;
  std::optional<std::string> list_error;
  std::optional<std::string> default_name;  // the default device's PCM name, none: no default
  Script capture_script;                    // silence when empty or ended (empty block)
  std::chrono::microseconds pace{50};       // real time per period
  std::chrono::nanoseconds latency{0};      // from a frame leaving the device buffer to its being heard
  std::uint32_t playback_buffer = 0;        // frames a playback device holds; 0: one period
  std::size_t underrun_after = 0;           // a playback stream reports an underrun after this many
                                            // frames of sound (0: never)

  // A device of both directions named `pcm`, described as `description`.
  Device& add(std::string pcm, std::string description, Direction direction = Direction::both) {
    Device device;
    device.info = {std::move(pcm), std::move(description), direction};
    devices_list.push_back(std::move(device));
    return devices_list.back();
  }

  // ---- AudioHost ----
  std::string_view name() const override { return "alsa"; }
  std::expected<std::vector<modem::audio::DeviceInfo>, std::string> devices() override {
    if (list_error) return std::unexpected(*list_error);
    std::vector<modem::audio::DeviceInfo> out;
    for (const auto& d : devices_list) out.push_back(d.info);
    return out;
  }
  std::optional<modem::audio::DeviceInfo> default_device() override {
    if (!default_name) return std::nullopt;
    if (auto d = device(*default_name)) return d;
    return modem::audio::DeviceInfo{*default_name, *default_name, Direction::both};
  }
  std::optional<modem::audio::DeviceInfo> device(std::string_view pcm) override {
    for (const auto& d : devices_list)
      if (d.info.pcm == pcm) return d.info;
    return std::nullopt;
  }
  std::expected<modem::audio::StreamConfig, std::string> default_config(const modem::audio::DeviceInfo& info,
                                                                        bool capture) override {
    const Device* d = find(info.pcm);
    if (!d) return std::unexpected(std::string("no such device"));
    if (d->config_error) return std::unexpected(*d->config_error);
    return capture ? d->capture : d->playback;
  }
  std::expected<std::unique_ptr<modem::audio::Stream>, std::string> build_capture(
      const modem::audio::DeviceInfo& info, const modem::audio::StreamRequest& request,
      modem::audio::CaptureCallback data, modem::audio::ErrorCallback error) override {
    return build(info, request, true, std::move(data), {}, std::move(error));
  }
  std::expected<std::unique_ptr<modem::audio::Stream>, std::string> build_playback(
      const modem::audio::DeviceInfo& info, const modem::audio::StreamRequest& request,
      modem::audio::PlaybackCallback data, modem::audio::ErrorCallback error) override {
    return build(info, request, false, {}, std::move(data), std::move(error));
  }
  afsk_modem::Clock& clock() override { return clock_; }

  // ---- what the test does while streams run ----
  DeviceClock& device_clock() { return clock_; }
  // Every running stream reports this error.
  void report(modem::audio::ErrorKind kind, const std::string& text) {
    std::vector<modem::audio::ErrorCallback> callbacks;
    {
      std::lock_guard lock(mutex_);
      for (auto* s : streams_) callbacks.push_back(s->error);
    }
    for (auto& cb : callbacks) cb({kind, text});
  }
  // Stalled devices let time pass without calling back.
  void stall(bool on) { stalled_ = on; }
  // Frozen devices neither call back nor let time pass, as under a sound server that died:
  // only a stop ends their threads' wait.
  void freeze(bool on) { frozen_ = on; }
  // Building a stream waits until `release_builds`.
  void hold_builds() {
    std::lock_guard lock(mutex_);
    hold_ = true;
  }
  void release_builds() {
    {
      std::lock_guard lock(mutex_);
      hold_ = false;
    }
    changed_.notify_all();
  }
  // Dropping a stream waits until `release_drops`.
  void hang_drops() {
    std::lock_guard lock(mutex_);
    hang_ = true;
  }
  void release_drops() {
    {
      std::lock_guard lock(mutex_);
      hang_ = false;
    }
    changed_.notify_all();
  }
  int open_streams() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(streams_.size());
  }
  // Waits (bounded, so that a broken test fails instead of hanging) until `ready` holds; it is
  // asked again whenever a device moves on.
  template <class Pred>
  bool wait_for(Pred ready, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, std::chrono::milliseconds(1));
    }
    return true;
  }
  // The non-zero samples every playback stream wrote, first channel, in order.
  std::vector<float> played() {
    std::lock_guard lock(mutex_);
    return played_;
  }
  std::size_t played_count() {
    std::lock_guard lock(mutex_);
    return played_.size();
  }
  // When the first and the last non-zero sample were heard, on the device clock.
  struct Heard {
    afsk_modem::Clock::time_point first, last;
  };
  std::optional<Heard> heard() {
    std::lock_guard lock(mutex_);
    return heard_;
  }
  // Requests the streams were built with, in order.
  std::vector<modem::audio::StreamRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  struct FakeStream;

  const Device* find(const std::string& pcm) const {
    for (const auto& d : devices_list)
      if (d.info.pcm == pcm) return &d;
    return nullptr;
  }

  std::expected<std::unique_ptr<modem::audio::Stream>, std::string> build(const modem::audio::DeviceInfo& info,
                                                                          const modem::audio::StreamRequest& request,
                                                                          bool capture,
                                                                          modem::audio::CaptureCallback capture_data,
                                                                          modem::audio::PlaybackCallback playback_data,
                                                                          modem::audio::ErrorCallback error) {
    const Device* d = find(info.pcm);
    if (!d) return std::unexpected(std::string("no such device"));
    {
      std::unique_lock lock(mutex_);
      requests_.push_back(request);
      changed_.wait(lock, [&] { return !hold_; });
    }
    if (d->build_error) return std::unexpected(*d->build_error);
    if (request.period_frames && d->refuses_fixed_period) return std::unexpected(std::string("period size refused"));
    auto stream = std::make_unique<FakeStream>(*this, request, capture, std::move(capture_data),
                                               std::move(playback_data), std::move(error),
                                               request.period_frames.value_or(d->default_period), d->start_error);
    return stream;
  }

  struct FakeStream final : modem::audio::Stream {
    FakeStream(FakeAudioHost& host, modem::audio::StreamRequest request, bool capture,
               modem::audio::CaptureCallback capture_data, modem::audio::PlaybackCallback playback_data,
               modem::audio::ErrorCallback error, std::uint32_t period, std::optional<std::string> start_error)
        : host(host),
          request(request),
          capture(capture),
          capture_data(std::move(capture_data)),
          playback_data(std::move(playback_data)),
          error(std::move(error)),
          period(period),
          start_error(std::move(start_error)) {}
    ~FakeStream() override {
      stop = true;
      if (thread.joinable()) thread.join();
      {
        std::unique_lock lock(host.mutex_);
        host.streams_.erase(this);
        host.changed_.wait(lock, [&] { return !host.hang_; });
      }
      host.changed_.notify_all();
    }
    std::expected<void, std::string> start() override {
      if (start_error) return std::unexpected(*start_error);
      {
        std::lock_guard lock(host.mutex_);
        host.streams_.insert(this);
      }
      host.changed_.notify_all();
      const std::size_t slot = host.clock_.join();
      thread = std::thread([this, slot] {
        run(slot);
        host.clock_.leave(slot);
      });
      return {};
    }
    std::uint32_t period_frames() const override { return period; }

    void run(std::size_t slot) {
      const std::size_t bytes = modem::audio::sample_bytes(request.format);
      const std::size_t channels = request.channels == 0 ? 1 : request.channels;
      std::vector<std::byte> buffer(bytes * channels * period);
      const auto step = std::chrono::nanoseconds(1'000'000'000LL * period / std::max<std::uint32_t>(request.rate, 1));
      while (!stop) {
        if (host.frozen_) {
          std::this_thread::sleep_for(std::chrono::microseconds(200));
          continue;
        }
        host.clock_.wait_turn(slot, step, stop);
        if (stop) break;
        if (!host.stalled_) {
          if (capture)
            capture_period(buffer, channels);
          else
            play_period(buffer, channels);
        }
        host.clock_.played(slot, step);
        host.changed_.notify_all();
        if (host.pace.count() > 0)
          std::this_thread::sleep_for(host.pace);
        else
          std::this_thread::yield();
      }
    }

    void capture_period(std::vector<std::byte>& buffer, std::size_t channels) {
      std::vector<float> samples;
      if (host.capture_script) samples = host.capture_script(period);
      samples.resize(period, 0.0f);
      modem::audio::with_format(request.format, [&]<SampleFormat F>() {
        using T = typename modem::audio::convert::Traits<F>::type;
        for (std::size_t i = 0; i < period; ++i)
          for (std::size_t c = 0; c < channels; ++c)
            modem::audio::convert::put<F>(buffer.data() + (i * channels + c) * sizeof(T), samples[i]);
      });
      capture_data(buffer);
    }

    // Fills the device buffer as the stream contract says, then plays one period of it.
    void play_period(std::vector<std::byte>& buffer, std::size_t channels) {
      const auto now = host.clock_.now();
      const std::size_t room = std::max<std::size_t>(host.playback_buffer, period);
      const std::uint32_t rate = std::max<std::uint32_t>(request.rate, 1);
      auto at = [&](std::size_t frames) {
        return now + std::chrono::nanoseconds(1'000'000'000LL * static_cast<std::int64_t>(frames) / rate);
      };
      modem::audio::with_format(request.format, [&]<SampleFormat F>() {
        using T = typename modem::audio::convert::Traits<F>::type;
        while (device.size() + period <= room) {
          for (std::size_t i = 0; i < period * channels; ++i)
            modem::audio::convert::put<F>(buffer.data() + i * sizeof(T), 0.0f);
          const bool sound = playback_data(buffer, {now, at(device.size()) + host.latency});
          if (!sound && device.size() >= modem::audio::kIdlePeriods * period) break;
          for (std::size_t i = 0; i < period; ++i) {
            T x;
            std::memcpy(&x, buffer.data() + i * channels * sizeof(T), sizeof(T));
            device.push_back(modem::audio::convert::Traits<F>::in(x));
          }
        }
      });
      std::vector<float> heard;
      std::optional<Heard> times;
      for (std::size_t i = 0; i < period && !device.empty(); ++i) {
        const float v = device.front();
        device.pop_front();
        if (v == 0.0f) continue;
        heard.push_back(v);
        const auto t = at(i) + host.latency;
        times = Heard{times ? times->first : t, t};
      }
      if (heard.empty()) return;
      bool underrun = false;
      {
        std::lock_guard lock(host.mutex_);
        host.played_.insert(host.played_.end(), heard.begin(), heard.end());
        host.heard_ = Heard{host.heard_ ? host.heard_->first : times->first, times->last};
        const std::size_t before = sound_frames;
        sound_frames += heard.size();
        underrun = host.underrun_after != 0 && before < host.underrun_after && sound_frames >= host.underrun_after;
      }
      if (underrun) error({modem::audio::ErrorKind::xrun, "underrun"});
    }

    FakeAudioHost& host;
    modem::audio::StreamRequest request;
    bool capture;
    modem::audio::CaptureCallback capture_data;
    modem::audio::PlaybackCallback playback_data;
    modem::audio::ErrorCallback error;
    std::uint32_t period;
    std::optional<std::string> start_error;
    std::atomic<bool> stop{false};
    std::thread thread;
    std::deque<float> device;      // the device buffer's first channel, oldest first
    std::size_t sound_frames = 0;  // non-zero frames heard, under host.mutex_
  };

  DeviceClock clock_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<FakeStream*> streams_;
  std::vector<float> played_;
  std::optional<Heard> heard_;
  std::vector<modem::audio::StreamRequest> requests_;
  std::atomic<bool> stalled_{false};
  std::atomic<bool> frozen_{false};
  bool hang_ = false;  // under mutex_
  bool hold_ = false;  // under mutex_
};

}  // namespace test_support
