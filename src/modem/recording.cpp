#include "modem/recording.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace modem {

std::optional<std::string> capture(std::optional<Recording>& slot, std::span<const float> block) {
  if (!slot) return std::nullopt;
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(slot->remaining, block.size()));
  auto written = slot->writer.write(block.first(n));
  slot->remaining -= n;
  if (!written) {
    // The file keeps what it has and its header for no frames.
    slot.reset();
    return recording_note(std::unexpected(written.error()));
  }
  if (slot->remaining > 0) return std::nullopt;
  Recording done = std::move(*slot);
  slot.reset();
  return recording_note(finish(std::move(done)));
}

RecordingResult finish(Recording recording) { return recording.writer.finish(); }

std::string recording_note(const RecordingResult& result) {
  if (!result) return fmt::format("the recording could not be written: {}", result.error());
  return fmt::format("recording written: {} ({:.0f} s)", result->first.string(), result->second);
}

void note_recording(const afsk_modem::Note& note, const RecordingResult& result) {
  if (note) note(recording_note(result));
}

}  // namespace modem
