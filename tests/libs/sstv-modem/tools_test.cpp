// The command-line tools end to end: a PNG through sstv-encode and sstv-decode.
#include <png.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "command.hpp"

#include "round_trip.hpp"

namespace sstv_modem::testing {
namespace {

namespace fs = std::filesystem;

using test_support::run_command;

void write_png(const fs::path& path, const std::vector<std::uint32_t>& pixels, int width, int height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_BGRA;
  ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr)) << image.message;
}

std::vector<std::uint32_t> read_png(const fs::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  image.format = PNG_FORMAT_BGRA;
  std::vector<std::uint32_t> pixels(image.width * image.height);
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  return pixels;
}

TEST(Tools, EncodeThenDecodeGivesThePictureBack) {
  fs::path dir = fs::temp_directory_path() / ("sstv-tools-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string modes = PELLUCOR_SOURCE_DIR "/web/modes.json";
  auto picture = test_picture(320, 240);
  write_png(dir / "in.png", picture, 320, 240);

  const auto encoded = run_command(fmt::format("'{}' '{}' --mode 'Robot 36' --modes '{}' -o '{}' --rate 44100", SSTV_ENCODE,
                                   (dir / "in.png").string(), modes, (dir / "out.wav").string()));
  ASSERT_EQ(encoded.status, 0) << encoded.text;
  EXPECT_NE(encoded.text.find("Robot 36, 36.9 s at 44100 Hz"), std::string::npos) << encoded.text;

  const auto decoded = run_command(fmt::format("'{}' '{}' --modes '{}' --out '{}'", SSTV_DECODE, (dir / "out.wav").string(), modes,
                                   (dir / "pictures").string()));
  ASSERT_EQ(decoded.status, 0) << decoded.text;
  EXPECT_NE(decoded.text.find("Robot 36: 240 of 240 lines, slant "), std::string::npos) << decoded.text;
  EXPECT_NE(decoded.text.find("from VIS, complete -> "), std::string::npos) << decoded.text;
  auto back = read_png(dir / "pictures" / "001-Robot-36.png");
  ASSERT_EQ(back.size(), picture.size());
  EXPECT_LT(mean_error(back, picture, 320, 240), 6);

  const auto wrong = run_command(fmt::format("'{}' '{}' --mode 'Martin M1' --modes '{}' -o '{}'", SSTV_ENCODE, (dir / "in.png").string(),
                                 modes, (dir / "m1.wav").string()));
  EXPECT_NE(wrong.status, 0);
  EXPECT_NE(wrong.text.find("picture is not 320x256"), std::string::npos) << wrong.text;
  const auto unknown = run_command(fmt::format("'{}' '{}' --mode 'Martin M9' --modes '{}' -o '{}'", SSTV_ENCODE,
                                   (dir / "in.png").string(), modes, (dir / "m9.wav").string()));
  EXPECT_NE(unknown.text.find("The SSTV mode tables could not be read: no mode called Martin M9"), std::string::npos)
      << unknown.text;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace sstv_modem::testing
