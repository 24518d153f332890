// PNG files of received pictures, read back with libpng.

#include "sstv/png_file.hpp"

#include <png.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scratch_dir.hpp"

namespace sstv {
namespace {

// What a written file holds: its pixels converted to one common form, next to the depth and colour
// type stored in the file, which that conversion would hide.
struct Decoded {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint32_t> pixels;  // 0xFFRRGGBB
  png_byte color_type = 0, bit_depth = 0;
};

Decoded decode(const std::filesystem::path& path) {
  Decoded out;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    ADD_FAILURE() << path << ": " << image.message;
    return out;
  }
  // Reading the header fills in the file's own format, so the wanted one is set after that and
  // before the pixels are read. Bytes in the order B, G, R, A form 0xAARRGGBB in a little-endian
  // word, and a file without alpha reads back with 0xFF on top.
  image.format = PNG_FORMAT_BGRA;
  out.width = image.width;
  out.height = image.height;
  out.pixels.resize(std::size_t{image.width} * image.height);
  // A row stride of 0 means rows packed tightly, which matches the size given to the vector.
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) ADD_FAILURE() << image.message;
  // The header's own fields, from the IHDR chunk at byte 16.
  auto bytes = test_support::read_file(path);
  out.bit_depth = static_cast<png_byte>(bytes.at(24));
  out.color_type = static_cast<png_byte>(bytes.at(25));
  return out;
}

// The top byte is 0x12, not 0xFF, to show that the writer drops it. Pixel (1, 1) is 0x12070D02.
std::vector<std::uint32_t> gradient(std::uint32_t width, std::uint32_t rows) {
  std::vector<std::uint32_t> p(std::size_t{width} * rows);
  for (std::uint32_t y = 0; y < rows; ++y)
    for (std::uint32_t x = 0; x < width; ++x) p[y * width + x] = 0x12000000u | (x * 7 % 256) << 16 | (y * 13 % 256) << 8 | ((x + y) % 256);
  return p;
}

TEST(WritePng, RowsOfRgbAsAskedAndAsHeld) {
  test_support::ScratchDir dir;
  const auto pixels = gradient(40, 20);
  struct Case {
    const char* what;
    std::uint32_t height;
    std::uint32_t rows;
    bool fast;
  };
  // The rows written are the height asked for, but at least 1 and at most the 20 held: 50 gives
  // 20, and 0 gives 1.
  const Case cases[] = {
      {"all rows", 20, 20, false},
      {"the first 16", 16, 16, true},
      {"more than held", 50, 20, false},
      {"none asked", 0, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = dir / "sub" / "pic.png";  // the folder is made
    ASSERT_TRUE(write_png(path, pixels, 40, c.height, c.fast));
    const Decoded png = decode(path);
    EXPECT_EQ(png.width, 40u);
    EXPECT_EQ(png.height, c.rows);
    EXPECT_EQ(png.bit_depth, 8);
    EXPECT_EQ(png.color_type, PNG_COLOR_TYPE_RGB);
    // A shorter picture must hold the first rows, so its pixels are compared with the start of the
    // source.
    for (std::size_t i = 0; i < png.pixels.size(); ++i) {
      ASSERT_EQ(png.pixels[i], 0xFF000000u | (pixels[i] & 0xFFFFFFu)) << "pixel " << i;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "sub" / "pic.png.part"));
  }
}

TEST(WritePng, ReplacesAnOlderFile) {
  test_support::ScratchDir dir;
  const auto path = dir / "x.png";
  test_support::write_file(path, "old");
  ASSERT_TRUE(write_png(path, gradient(16, 16), 16, 16, false));
  EXPECT_EQ(decode(path).height, 16u);
}

TEST(WritePng, ATemporaryFileThatCannotBeMade) {
  test_support::ScratchDir dir;
  // The directory has something in it, so it cannot be cleared away like a leftover file or an
  // empty folder.
  std::filesystem::create_directories(dir / "x.png.part" / "in-the-way");
  auto refused = write_png(dir / "x.png", gradient(16, 16), 16, 16, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "could not write " + (dir / "x.png").string() + ": Is a directory (os error 21)");
  EXPECT_FALSE(std::filesystem::exists(dir / "x.png"));
}

TEST(WritePng, AFolderThatCannotBeMade) {
  test_support::ScratchDir dir;
  test_support::write_file(dir / "file", "in the way");
  // A regular file stands where a parent folder is needed. The error names the folder, not the
  // picture.
  auto refused = write_png(dir / "file" / "live" / "x.png", gradient(16, 16), 16, 16, true);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("could not make " + (dir / "file" / "live").string() + ": ")) << refused.error();
}

TEST(WritePng, AFailedWriteLeavesNoPartFile) {
  test_support::ScratchDir dir;
  // Files of this process may hold 100 bytes: the picture's data runs past that.
  struct rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  // Going over the limit raises SIGXFSZ, which ends the process by default. Ignoring it first
  // turns the overrun into an ordinary write error.
  auto* signal_before = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = before;
  // Only the soft limit is lowered; the hard one stays, so the old value can be put back without
  // privileges.
  small.rlim_cur = 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto refused = write_png(dir / "x.png", gradient(64, 64), 64, 64, false);
  ::setrlimit(RLIMIT_FSIZE, &before);
  // Limit and signal are restored before the first assertion on the result, because a failing
  // ASSERT leaves the test at once and later tests would inherit both.
  std::signal(SIGXFSZ, signal_before);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "could not write " + (dir / "x.png").string() + ": File too large (os error 27)");
  EXPECT_FALSE(std::filesystem::exists(dir / "x.png"));
  EXPECT_FALSE(std::filesystem::exists(dir / "x.png.part"));
}

TEST(WritePng, APlantedPartLinkIsNotWrittenThrough) {
  test_support::ScratchDir dir;
  test_support::write_file(dir / "outside", "not ours");
  // The link sits at the temporary name. Opening it as it stands would overwrite the file it
  // points to.
  std::filesystem::create_symlink(dir / "outside", dir / "x.png.part");
  auto written = write_png(dir / "x.png", gradient(16, 16), 16, 16, false);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(test_support::read_file(dir / "outside"), "not ours");
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(dir / "x.png")));
  // symlink_status looks at the name itself. A check that follows links would accept a link moved
  // into place as x.png, and would miss a dangling one left here.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "x.png.part")));
}

}  // namespace
}  // namespace sstv
