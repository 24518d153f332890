#pragma once
// Recording the received audio of each picture: always the last 8 seconds at about 12 kHz,
// 16-bit, so that a recording can begin before the picture was confirmed; then the picture
// and 10 seconds after it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sstv_modem/filter.hpp"
#include "wav/wav.hpp"

namespace sstv_modem {

// How a recording's WAV file is written: its header stays 44 zero bytes until it is closed,
// so that a recording cut short reads as no WAV at all; dropping an open writer closes it,
// ignoring errors.
inline constexpr wav::WavWriter::Style kRecordingStyle{.header = wav::Header::when_finished,
                                                       .oversize = wav::Oversize::wrap,
                                                       .sync = wav::Sync::none,
                                                       .drop = wav::Drop::finish};

class SstvRecorder {
 public:
  // Called with the path and whether the recording was kept, each time one closes.
  using OnClosed = std::function<void(const std::filesystem::path& path, bool kept)>;

  SstvRecorder(std::uint32_t input_rate, OnClosed on_closed);

  // Every input sample, nominally -1 .. 1, before the receiver sees it.
  void push(float sample);
  // After each block: writes what is pending.
  void flush_chunk();
  // A picture was confirmed: a new recording begins with the pre-roll.
  void start(const std::filesystem::path& path);
  // The picture ended: 10 more seconds, then the recording closes by itself.
  void end_picture(bool saved);
  void close();
  // Failures of recording, to be sent as notes.
  std::vector<std::string> take_notes();

  std::uint32_t rate() const { return rate_; }
  bool recording() const { return writer_.has_value(); }

 private:
  static constexpr std::uint64_t kNoCountdown = UINT64_MAX;

  FirDecimator decimator_;
  std::uint32_t rate_;
  std::vector<std::int16_t> pre_roll_;
  std::size_t pre_roll_at_ = 0;
  bool wrapped_ = false;
  std::vector<std::int16_t> chunk_;
  std::size_t pending_ = 0;
  std::vector<std::string> notes_;
  std::optional<wav::WavWriter> writer_;
  std::optional<std::filesystem::path> path_;
  bool keep_ = true;
  std::uint64_t tail_ = kNoCountdown;
  OnClosed on_closed_;
};

// Settles a closed recording beside its picture (same name, ".png"): deleted when the picture
// is missing. Gives the recording's size in bytes when it was kept and still exists.
std::optional<std::uint64_t> settle_recording(const std::filesystem::path& recording, bool kept);

// Seconds of 16-bit mono audio in a WAV file of `bytes` bytes; nothing when not finite.
std::optional<double> recording_seconds(std::uint64_t bytes, double rate);

}  // namespace sstv_modem
