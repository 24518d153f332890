/*
 * Records decimated audio to WAV files that begin up to eight seconds before start is called and
 * run on for ten seconds after a picture ends. push puts each sample into a ring even while
 * nothing is being recorded; start writes the ring out, and from then on push also fills chunks
 * for the writer. end_picture sets a countdown that makes push call close, which finishes the
 * file, deletes it if it is not wanted and reports it. Failures become notes, which take_notes
 * hands over and clears.
 */
#include "sstv_modem/recorder.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "os_error/os_error.hpp"

namespace sstv_modem {
namespace {

constexpr std::size_t kChunk = 4096;
constexpr std::uint32_t kPreRollSeconds = 8;
constexpr std::uint32_t kTailSeconds = 10;

// Not-a-number has to go first, since clamp lets it through and the cast would be undefined. Full
// scale is symmetric: 1.0 gives 32767 and -1.0 gives -32767.
std::int16_t pcm(float y) {
  if (std::isnan(y)) return 0;
  return static_cast<std::int16_t>(std::trunc(std::clamp(y, -1.0f, 1.0f) * 32767.0f));
}

}  // namespace

// Members are initialised in the order the class declares them, so decimator_ must come before
// rate_, and rate_ before pre_roll_. At an output rate of 3000 Hz the ring holds 24000 samples.
SstvRecorder::SstvRecorder(std::uint32_t input_rate, OnClosed on_closed)
    : decimator_(input_rate, 3000),
      rate_(static_cast<std::uint32_t>(decimator_.out_rate())),
      pre_roll_(static_cast<std::size_t>(rate_) * kPreRollSeconds, 0),
      chunk_(kChunk, 0),
      on_closed_(std::move(on_closed)) {}

void SstvRecorder::push(float sample) {
  auto y = decimator_.push(sample);
  if (!y) return;
  const std::int16_t s = pcm(*y);
  pre_roll_[pre_roll_at_] = s;
  if (++pre_roll_at_ == pre_roll_.size()) {
    pre_roll_at_ = 0;
    wrapped_ = true;
  }
  if (!writer_) return;
  chunk_[pending_++] = s;
  if (pending_ == kChunk) flush_chunk();
  // The sample that takes the count from 1 to 0 is already in the chunk, so it still reaches the
  // file before close runs.
  if (tail_ != kNoCountdown && tail_ >= 1 && tail_-- == 1) close();
}

void SstvRecorder::flush_chunk() {
  if (pending_ == 0) return;
  if (writer_) {
    auto written = writer_->write(std::span<const std::int16_t>(chunk_.data(), pending_));
    if (!written) notes_.push_back(fmt::format("could not write a recording: {}", written.error()));
  }
  pending_ = 0;  // what could not be written is dropped
}

void SstvRecorder::start(const std::filesystem::path& path) {
  // A recording still running is closed first, and kept unless end_picture has said otherwise.
  if (writer_) close();
  auto fail = [&](const std::string& why) { notes_.push_back(fmt::format("could not start a recording: {}", why)); };
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) return fail(os_error::text(error));
  auto writer = wav::WavWriter::create(path, rate_, kRecordingStyle);
  if (!writer) return fail(writer.error());
  std::span<const std::int16_t> roll(pre_roll_);
  // Once the ring has wrapped, its oldest sample sits at the write position, so that part goes
  // first. Before that, the rest of the ring is only its initial zeros and is left out.
  if (wrapped_) {
    if (auto w = writer->write(roll.subspan(pre_roll_at_)); !w) return fail(w.error());
  }
  if (auto w = writer->write(roll.first(pre_roll_at_)); !w) return fail(w.error());
  // Set only after the ring has been written, so a failure above leaves the recorder idle.
  writer_ = std::move(*writer);
  path_ = path;
  keep_ = true;
  tail_ = kNoCountdown;
}

void SstvRecorder::end_picture(bool saved) {
  if (!writer_) return;
  keep_ = saved;
  tail_ = static_cast<std::uint64_t>(rate_) * kTailSeconds;
}

void SstvRecorder::close() {
  flush_chunk();
  if (!writer_) return;
  // The writer and path are taken out of the members before on_closed_ runs, so the callback finds
  // no recording open.
  wav::WavWriter writer = std::move(*writer_);
  writer_.reset();
  tail_ = kNoCountdown;
  if (!path_) {
    (void)writer.finish();
    return;
  }
  std::filesystem::path path = std::move(*path_);
  path_.reset();
  if (auto closed = writer.finish(); !closed) notes_.push_back(fmt::format("could not finish a recording: {}", closed.error()));
  if (!keep_) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
  if (on_closed_) on_closed_(path, keep_);
}

std::vector<std::string> SstvRecorder::take_notes() { return std::exchange(notes_, {}); }

// Deletes a recording that has no .png of the same name beside it, even when it was to be kept.
// Gives nothing if it is not kept or is gone, and 0 if its size cannot be read.
std::optional<std::uint64_t> settle_recording(const std::filesystem::path& recording, bool kept) {
  std::error_code error;
  std::filesystem::path picture = recording;
  picture.replace_extension("png");
  if (!std::filesystem::exists(picture, error)) std::filesystem::remove(recording, error);
  if (!kept) return std::nullopt;
  if (!std::filesystem::exists(recording, error)) return std::nullopt;
  auto size = std::filesystem::file_size(recording, error);
  return error ? 0 : size;
}

std::optional<double> recording_seconds(std::uint64_t bytes, double rate) {
  // Takes off the 44-byte header and counts two bytes per sample: 96044 bytes at 3000 Hz make 16
  // seconds. A rate of 0 gives infinity or not-a-number, and so no result.
  const double data = bytes > 44 ? static_cast<double>(bytes - 44) : 0.0;
  const double seconds = data / 2 / rate;
  if (!std::isfinite(seconds)) return std::nullopt;
  return seconds;
}

}  // namespace sstv_modem
