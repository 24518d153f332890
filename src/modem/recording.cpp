#include "modem/recording.hpp"

#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "common/atomic_file.hpp"
#include "common/os_error.hpp"

namespace modem {

namespace {

class WavCapture final : public CaptureFile {
 public:
  WavCapture(wav::WavWriter writer, std::filesystem::path path) : writer_(std::move(writer)), path_(std::move(path)) {}
  std::expected<void, std::string> write(std::span<const float> samples) override { return writer_.write(samples); }
  RecordingResult finish() override {
    auto done = writer_.finish();
    if (!done) return done;
    return std::pair{path_, done->second};
  }

 private:
  wav::WavWriter writer_;
  std::filesystem::path path_;  // where it was moved to; the writer knows the part file
};

}  // namespace

std::expected<std::unique_ptr<CaptureFile>, std::string> create_capture_file(const std::filesystem::path& path,
                                                                             std::uint32_t rate) {
  const auto part = common::part_path(path);
  // A new file of its own: whatever was left or planted at the part's name is removed, never
  // written through.
  auto fd = common::create_part(part);
  if (!fd) return std::unexpected(fd.error());
  auto writer = wav::WavWriter::adopt(*fd, part, rate, {});
  if (!writer) return std::unexpected(writer.error());
  if (::rename(part.c_str(), path.c_str()) != 0) {
    const int code = errno;
    ::unlink(part.c_str());
    return std::unexpected(common::os_error(code));
  }
  return std::make_unique<WavCapture>(std::move(*writer), path);
}

CaptureStep capture(std::optional<Recording>& slot, std::span<const float> block) {
  if (!slot) return {};
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(slot->remaining, block.size()));
  auto written = slot->file->write(block.first(n));
  slot->remaining -= n;
  if (!written) {
    // Not finished: the file keeps what it has and its header for no frames.
    slot.reset();
    return {.note = recording_note(std::unexpected(written.error())), .done = std::nullopt};
  }
  if (slot->remaining > 0) return {};
  return {.note = std::nullopt, .done = std::exchange(slot, std::nullopt)};
}

RecordingResult finish(Recording recording) { return recording.file->finish(); }

std::string recording_note(const RecordingResult& result) {
  if (!result) return fmt::format("the recording could not be written: {}", result.error());
  return fmt::format("recording written: {} ({:.0f} s)", result->first.string(), result->second);
}

void note_recording(const afsk_modem::Note& note, const RecordingResult& result) {
  if (note) note(recording_note(result));
}

}  // namespace modem
