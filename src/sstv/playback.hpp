#pragma once
// Playing a recording on the computer's default sound output, one at a time. Every playback
// has a serial of its own, so a playback that ends takes out only its own record, never that
// of a newer playback of the same recording.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/emitter.hpp"
#include "modem/audio/audio_host.hpp"
#include "modem/audio/audio_link.hpp"

namespace sstv {

// Linear interpolation from `from` Hz to `to` Hz; unchanged when either rate is 0 or they
// are equal.
std::vector<float> to_rate(std::span<const float> samples, std::uint32_t from, std::uint32_t to);

class PlaybackSlot {
 public:
  // Puts a playback in, stopping the one found there; gives the new one's serial.
  std::uint64_t put(modem::audio::AudioLink link, std::string uri, double seconds);
  // Takes the playback out and stops its output, if it is still the one of `serial`.
  bool take(std::uint64_t serial);
  // Takes whatever plays out and stops its output, without waiting for its thread.
  void stop();
  // Seconds since the playback began, never past its length; 0 when nothing plays.
  double position() const;
  // The address of the recording playing now.
  std::optional<std::string> uri() const;

 private:
  struct Entry {
    modem::audio::AudioLink link;
    std::string uri;
    std::chrono::steady_clock::time_point started;
    double seconds = 0;
    std::uint64_t serial = 0;
  };
  std::optional<Entry> take_out();

  mutable std::mutex mutex_;
  std::optional<Entry> entry_;
  std::uint64_t next_serial_ = 1;  // under mutex_
};

// Plays the WAV file `file` (none: the address named no file) on the default output and
// answers its length in seconds; "sstv-playback" with `uri` follows once it has ended, for
// whatever reason. The failures are the rejection texts of `sstv_play`.
std::expected<double, std::string> play_recording(std::shared_ptr<PlaybackSlot> slot,
                                                  const std::optional<std::filesystem::path>& file, std::string uri,
                                                  std::shared_ptr<modem::audio::AudioHost> host,
                                                  common::Emitter emit);

}  // namespace sstv
