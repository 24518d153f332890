#pragma once
// A capture of the modem's input into a WAV file, written block by block by the receive thread
// and finished when its samples are in, when a write fails, or when the modem stops.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "afsk_modem/transmit_io.hpp"
#include "wav/wav.hpp"

namespace modem {

using RecordingResult = std::expected<std::pair<std::filesystem::path, double>, std::string>;

// Where a capture's samples go: its WAV file, or a test's stand-in.
class CaptureFile {
 public:
  virtual ~CaptureFile() = default;
  virtual std::expected<void, std::string> write(std::span<const float> samples) = 0;
  // Flushes, puts the header for the frames written in place and forces the file to disk.
  virtual RecordingResult finish() = 0;
};

// Creates the capture file at `path` with the header for no frames (dropped unfinished, it
// reads as an empty WAV). It is made as "{path}.part" and moved over `path`: a capture still
// writing the old file goes on untouched when this fails, and once it succeeds nothing the old
// one still writes lands in the new file.
std::expected<std::unique_ptr<CaptureFile>, std::string> create_capture_file(const std::filesystem::path& path,
                                                                             std::uint32_t rate);

struct Recording {
  std::unique_ptr<CaptureFile> file;
  std::uint64_t remaining;  // samples still to write
};

// What one block did to a capture. A capture whose samples are all in leaves the slot in
// `done`, to be finished once the recording lock is released: the flush and the sync then
// hold no one who looks at the slot.
struct CaptureStep {
  std::optional<std::string> note;  // a write failed: the note to send
  std::optional<Recording> done;
};

// One block into the capture in `slot` (the caller holds the recording lock).
CaptureStep capture(std::optional<Recording>& slot, std::span<const float> block);

// Completes the file: its header for the frames written, on the disk. The path and seconds.
RecordingResult finish(Recording recording);

// "recording written: {} ({} s)" or "the recording could not be written: {}".
std::string recording_note(const RecordingResult& result);
void note_recording(const afsk_modem::Note& note, const RecordingResult& result);

}  // namespace modem
