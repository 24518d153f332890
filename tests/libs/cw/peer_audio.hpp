#pragma once
// Morse audio from ebook2cw, an independent generator, turned into WAV by sox (both Debian
// packages).

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "scratch_dir.hpp"
#include "wav/wav.hpp"

namespace cw_test {

using TempDir = test_support::ScratchDir;

inline int run(const std::string& command) { return std::system(command.c_str()); }

// The file's samples; none (and rate 0) when it cannot be read.
inline wav::Parsed read_wav(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
  auto parsed = wav::parse(bytes);
  return parsed ? std::move(*parsed) : wav::Parsed{};
}

// Writes ebook2cw's sound for `text` (its "|f700"-style commands allowed) at `rate` into
// `dir` as "cw.wav" and gives its path. `extra` holds further ebook2cw options.
inline std::filesystem::path ebook2cw_file(const std::filesystem::path& dir, const std::string& text,
                                           double wpm, double pitch, unsigned rate,
                                           const std::string& extra = "") {
  std::ofstream(dir / "text.txt") << text << "\n";
  // ebook2cw keeps a settings folder in HOME; give it a throw-away one.
  const std::string command = fmt::format(
      "cd '{0}' && HOME='{0}' ebook2cw -w {1} -f {2} -s {3} -c '' -o cw {4} text.txt >/dev/null 2>&1 && "
      "sox cw.mp3 -c 1 -b 16 cw.wav 2>/dev/null",
      dir.string(), wpm, pitch, rate, extra);
  if (run(command) != 0) std::fprintf(stderr, "failed (are ebook2cw and sox installed?): %s\n", command.c_str());
  return dir / "cw.wav";
}

inline wav::Parsed ebook2cw(const std::string& text, double wpm, double pitch,
                                        unsigned rate, const std::string& extra = "") {
  TempDir dir;
  return read_wav(ebook2cw_file(dir.path(), text, wpm, pitch, rate, extra));
}

}  // namespace cw_test
