#pragma once
// The WAV files a tool reads and writes, block by block so that their length is not bounded by
// memory, with their faults answered as every tool answers them (tool.hpp).

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "common/tool.hpp"
#include "wav/wav.hpp"

namespace tools {

// Whether a reader of the audio takes its sample rate: the reason when it does not.
using RateCheck = std::function<std::expected<void, std::string>(std::uint32_t rate)>;

class WavInput {
 public:
  // The file at `path`, or the status once its fault (missing, not a WAV file, a rate `check`
  // refuses) is refused with its name.
  static std::expected<WavInput, int> open(const Tool& tool, const std::string& path, const RateCheck& check);

  std::uint32_t rate() const { return reader_.rate(); }

  // Hands every block of `block_size` samples (the last perhaps shorter) to `take`; gives 0 at
  // the end of the file, or the status once a read fault is failed with the file's name.
  int read_all(std::size_t block_size, const std::function<void(std::span<const float>)>& take);

 private:
  WavInput(const Tool& tool, std::string path, wav::WavReader reader)
      : tool_(&tool), path_(std::move(path)), reader_(std::move(reader)) {}

  const Tool* tool_;
  std::string path_;
  wav::WavReader reader_;
};

// Fills a block with samples and gives their count, or nothing once the sound has ended.
using SampleSource = std::function<std::optional<std::size_t>(std::span<float> block)>;

// Writes the sound of `source` into a 16-bit mono WAV file at `path`; gives its length in
// seconds, or the status once its fault is answered with the file's name: refused when the file
// cannot be made, failed when a write does not succeed.
std::expected<double, int> write_wav(const Tool& tool, const std::string& path, std::uint32_t rate,
                                     const SampleSource& source);

}  // namespace tools
