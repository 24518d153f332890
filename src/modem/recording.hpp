#pragma once
// A capture of the modem's input into a WAV file, written block by block by the receive thread
// and finished when its samples are in, when a write fails, or when the modem stops.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "afsk_modem/transmit_io.hpp"
#include "wav/wav.hpp"

namespace modem {

struct Recording {
  wav::WavWriter writer;
  std::uint64_t remaining;  // samples still to write
};

using RecordingResult = std::expected<std::pair<std::filesystem::path, double>, std::string>;

// One block into the capture in `slot` (the caller holds the recording lock). When the capture
// ends here it leaves the slot, and the note to send once the lock is released is given back.
std::optional<std::string> capture(std::optional<Recording>& slot, std::span<const float> block);

// Completes the file: its header for the frames written, on the disk. The path and seconds.
RecordingResult finish(Recording recording);

// "recording written: {} ({} s)" or "the recording could not be written: {}".
std::string recording_note(const RecordingResult& result);
void note_recording(const afsk_modem::Note& note, const RecordingResult& result);

}  // namespace modem
