#pragma once
// A 16-bit mono WAV file of silence whose header declares any rate, for the tools' rate checks.

#include <cstdint>
#include <filesystem>
#include <string>

#include "scratch_dir.hpp"
#include "wav/wav.hpp"

namespace test_support {

inline std::filesystem::path write_silent_wav(const std::filesystem::path& path, std::uint32_t rate, std::uint64_t frames) {
  const auto header = wav::header(rate, frames);
  write_file(path, std::string(header.begin(), header.end()) + std::string(2 * frames, '\0'));
  return path;
}

}  // namespace test_support
