#pragma once
// Sounds for the listening tests, made by the project's own tools as a transmitter would send
// them: a test picture through sstv-encode and Morse through cw-encode, read back as samples at
// 48000 Hz. Each is made once per test program.

#include <png.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "command.hpp"
#include "round_trip.hpp"
#include "wav/wav.hpp"

namespace sstv_test {

namespace fs = std::filesystem;

inline constexpr std::uint32_t kRate = 48000;

inline std::string modes_json() { return sstv_modem::testing::modes_text(); }

// Where the sounds are made; removed when the test program ends.
inline const fs::path& sound_folder() {
  static const struct Folder {
    fs::path path = fs::temp_directory_path() / fmt::format("pellucor-sounds-{}", ::getpid());
    Folder() { fs::create_directories(path); }
    ~Folder() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } folder;
  return folder.path;
}

inline std::vector<float> read_samples(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
  auto parsed = wav::parse(bytes);
  EXPECT_TRUE(parsed) << path;
  return parsed ? parsed->samples : std::vector<float>{};
}

inline std::vector<float> made_by(const std::string& command, const fs::path& wav) {
  const auto run = test_support::run_command(command);
  EXPECT_EQ(run.status, 0) << command << ": " << run.text;
  return read_samples(wav);
}

// The test picture of a mode's size.
inline std::vector<std::uint32_t> picture_of(const sstv_modem::SstvMode& mode) {
  return sstv_modem::testing::test_picture(mode.width, mode.height);
}

// The transmission of the test picture in `mode`, from sstv-encode.
inline const std::vector<float>& transmission(const std::string& mode_name) {
  static std::map<std::string, std::vector<float>> made;
  if (auto it = made.find(mode_name); it != made.end()) return it->second;
  const auto mode = sstv_modem::testing::mode(mode_name);
  const auto pixels = picture_of(mode);
  const fs::path png = sound_folder() / (mode_name + ".png");
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(mode.width);
  image.height = static_cast<png_uint_32>(mode.height);
  image.format = PNG_FORMAT_BGRA;
  EXPECT_TRUE(png_image_write_to_file(&image, png.c_str(), 0, pixels.data(), 0, nullptr)) << image.message;
  const fs::path wav = sound_folder() / (mode_name + ".wav");
  return made[mode_name] = made_by(fmt::format("'{}' '{}' --mode '{}' --modes '{}/web/modes.json' -o '{}' --rate {}",
                                               SSTV_ENCODE, png.string(), mode_name, PELLUCOR_SOURCE_DIR,
                                               wav.string(), kRate),
                                     wav);
}

// Morse for `text` from cw-encode.
inline std::vector<float> morse(const std::string& text, int wpm = 20, int pitch = 700) {
  const fs::path wav = sound_folder() / fmt::format("cw-{}-{}-{}.wav", std::hash<std::string>{}(text), wpm, pitch);
  return made_by(fmt::format("'{}' '{}' --wpm {} --pitch {} --rate {} -o '{}'", CW_ENCODE, text, wpm, pitch, kRate,
                             wav.string()),
                 wav);
}

inline std::vector<float> silence(double seconds) {
  return std::vector<float>(static_cast<std::size_t>(seconds * kRate), 0.0f);
}

// The pieces one after the other.
inline std::vector<float> joined(std::initializer_list<std::vector<float>> pieces) {
  std::vector<float> all;
  for (const auto& p : pieces) all.insert(all.end(), p.begin(), p.end());
  return all;
}

inline std::vector<float> first(const std::vector<float>& sound, double share) {
  return {sound.begin(), sound.begin() + static_cast<std::ptrdiff_t>(static_cast<double>(sound.size()) * share)};
}

}  // namespace sstv_test
