/*
 * Moves audio in blocks between WAV files and callbacks, and turns a fault into an exit status
 * where it is reported, so callers only pass that status on. Reading runs until a block comes back
 * with 0 samples; writing runs until the source gives nothing, then finishes the file.
 */
#include "common/wav_files.hpp"

#include <vector>

namespace tools {

std::expected<WavInput, int> WavInput::open(const Tool& tool, const std::string& path, const RateCheck& check) {
  auto reader = wav::WavReader::open(path);
  if (!reader) return std::unexpected(tool.refuse(path, reader.error()));
  if (auto supported = check(reader->rate()); !supported) return std::unexpected(tool.refuse(path, supported.error()));
  return WavInput(tool, path, std::move(*reader));
}

int WavInput::read_all(std::size_t block_size, const std::function<void(std::span<const float>)>& take) {
  std::vector<float> block(block_size);
  for (;;) {
    const auto n = reader_.read(block);
    if (!n) return tool_->fail(path_, n.error());
    if (*n == 0) return 0;
    // Only the first *n samples are from this read; after a short one the rest of the buffer is
    // older.
    take(std::span<const float>(block).first(*n));
  }
}

std::expected<double, int> write_wav(const Tool& tool, const std::string& path, std::uint32_t rate,
                                     const SampleSource& source) {
  auto writer = wav::WavWriter::create(path, rate);
  if (!writer) return std::unexpected(tool.refuse(path, writer.error()));
  std::vector<float> block(4096);
  // Ends on an empty optional, not on a count of 0: a source that gives 0 is asked again.
  while (const auto n = source(block)) {
    if (auto written = writer->write(std::span<const float>(block).first(*n)); !written)
      return std::unexpected(tool.fail(path, written.error()));
  }
  const auto done = writer->finish();
  if (!done) return std::unexpected(tool.fail(path, done.error()));
  return done->second;
}

}  // namespace tools
