#pragma once
// WAV files: the 44-byte PCM header, a block-by-block writer for 16-bit mono audio (modem
// captures, picture recordings, the tools' output), the reader that turns a whole file's bytes
// into the samples of its first channel, and the same reader block by block for files too long
// to hold in memory.

#include <array>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace wav {

// What the two size fields hold when the data outgrows 32 bits.
enum class Oversize {
  saturate,  // data 0xFFFFFFD3, so that the RIFF size reads 0xFFFFFFF7
  wrap,      // both computed in 32-bit arithmetic from the frame count modulo 2^32
};

// What the first 44 bytes hold until the writer finishes.
enum class Header {
  from_start,     // a header for no frames, so that an unfinished file reads as an empty WAV
  when_finished,  // zeros, so that an unfinished file reads as no WAV at all
};

// Whether finishing forces the data to disk.
enum class Sync { on_finish, none };

// What dropping an unfinished writer does with its file.
enum class Drop {
  close,   // closes it as it is
  finish,  // finishes it, ignoring errors
};

// Header of a 16-bit mono PCM file of `frames` frames.
std::array<std::uint8_t, 44> header(std::uint32_t rate, std::uint64_t frames, Oversize oversize = Oversize::saturate);

struct Parsed {
  std::vector<float> samples;  // first channel of every whole frame, nominally in [-1, 1]
  std::uint32_t rate = 0;
};

// Reads a whole WAV file. Errors are the "invalid data" texts: "not a WAV file", "the WAV
// file has no audio in it", "the WAV format chunk is too short", "WAV data before its
// format", "the WAV format names no channels or no rate", "a WAV encoding this does not read".
std::expected<Parsed, std::string> parse(std::span<const std::uint8_t> bytes);

// Reads a WAV file or pipe block by block, by the rules of `parse` and with its texts; the
// file's own faults (missing, a folder, unreadable) are the system's texts.
class WavReader {
 public:
  static std::expected<WavReader, std::string> open(const std::filesystem::path& path);

  WavReader(WavReader&& other) noexcept;
  WavReader& operator=(WavReader&& other) noexcept;
  WavReader(const WavReader&) = delete;
  WavReader& operator=(const WavReader&) = delete;
  ~WavReader();

  // The next samples of the first channel, up to the buffer's size; 0 once all are read.
  std::expected<std::size_t, std::string> read(std::span<float> buffer);

  std::uint32_t rate() const { return rate_; }
  // Whole frames of audio the header declares, cut at the end of a file (not of a pipe).
  std::uint64_t frames() const { return frames_; }

 private:
  WavReader(std::FILE* file, std::uint32_t rate, std::size_t frame_bytes, float (*decode)(const std::uint8_t*),
            std::uint64_t frames);
  std::FILE* file_ = nullptr;
  std::uint32_t rate_ = 0;
  std::size_t frame_bytes_ = 0;
  float (*decode_)(const std::uint8_t*) = nullptr;
  std::uint64_t frames_ = 0;
  std::uint64_t left_ = 0;
  std::vector<std::uint8_t> bytes_;
};

// Writes 16-bit mono PCM as it arrives; `finish` puts the final header in place.
class WavWriter {
 public:
  // The default suits a capture: readable from the start, on the disk once finished.
  struct Style {
    Header header = Header::from_start;
    Oversize oversize = Oversize::saturate;
    Sync sync = Sync::on_finish;
    Drop drop = Drop::close;
  };

  // Creates or truncates `path`. Whatever is planted at that name other than a regular file (a
  // symbolic link, a FIFO, a device) is refused with "it is not a regular file", without
  // waiting and without a byte written to it.
  static std::expected<WavWriter, std::string> create(const std::filesystem::path& path, std::uint32_t rate);
  static std::expected<WavWriter, std::string> create(const std::filesystem::path& path, std::uint32_t rate, Style style);
  // The same on a file the caller has just made at `path` (a new part file, say); takes `fd`
  // over, closing it on failure.
  static std::expected<WavWriter, std::string> adopt(int fd, const std::filesystem::path& path, std::uint32_t rate,
                                                     Style style);

  WavWriter(WavWriter&& other) noexcept;
  WavWriter& operator=(WavWriter&& other) noexcept;
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;
  ~WavWriter();

  // Clamps each sample to [-1, 1], scales by 32767 and truncates toward zero.
  std::expected<void, std::string> write(std::span<const float> samples);
  // Samples already in 16-bit form.
  std::expected<void, std::string> write(std::span<const std::int16_t> samples);
  // Flushes, rewrites the header for the frames written, syncs (as the style says) and closes.
  // Gives the path and the length in seconds (a rate of 0 counts as 1).
  std::expected<std::pair<std::filesystem::path, double>, std::string> finish();

  const std::filesystem::path& path() const { return path_; }
  std::uint64_t frames() const { return frames_; }
  std::uint32_t rate() const { return rate_; }

 private:
  WavWriter(std::FILE* file, std::filesystem::path path, std::uint32_t rate, Style style);
  // Lets go of the file as the style's `drop` says.
  void release();
  std::FILE* file_ = nullptr;
  Style style_;
  std::filesystem::path path_;
  std::uint64_t frames_ = 0;
  std::uint32_t rate_ = 0;
};

}  // namespace wav
