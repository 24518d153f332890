// The picture to send: PNG files of every colour type, depth and interlacing decode to 8-bit
// samples; broken, foreign and oversized files are refused with the decoder's words; the
// stretch to the mode's size takes the nearest source pixel.

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "png_maker.hpp"
#include "scratch_dir.hpp"
#include "sstv/picture.hpp"

namespace sstv {
namespace {

using sstv_test::make_png;
using sstv_test::PngShape;
using test_support::ScratchDir;

// The bytes go through a real file because decode_png reads from an open FILE*. The path is handed
// over as well, since the refusals quote it. The handle is opened and closed here, so it must stay
// open until decode_png has returned.
std::expected<DecodedPicture, std::string> decode_bytes(const ScratchDir& dir, const std::string& bytes) {
  const auto path = dir / "picture.png";
  test_support::write_file(path, bytes);
  std::FILE* file = std::fopen(path.c_str(), "rb");
  auto decoded = decode_png(file, path);
  std::fclose(file);
  return decoded;
}

using Pixel = std::function<std::vector<std::uint16_t>(std::uint32_t, std::uint32_t)>;

// Fields not set here keep PngShape's defaults. Callers that need a palette, transparency or
// interlacing set it on the returned shape before it reaches make_png.
PngShape png(std::uint32_t width, std::uint32_t height, int colour_type, int depth, Pixel pixel) {
  PngShape shape;
  shape.width = width;
  shape.height = height;
  shape.colour_type = colour_type;
  shape.bit_depth = depth;
  shape.pixel = std::move(pixel);
  return shape;
}

// A 5 × 3 picture whose pixels all differ, in the given colour type.
PngShape small(int colour_type, int depth, Pixel pixel) { return png(5, 3, colour_type, depth, std::move(pixel)); }

// Each case pairs the samples written to the file, at the file's own depth, with the 8-bit samples
// that must come back. The channel count follows the colour type: 1 for grey, 2 with alpha, 3 for
// RGB, 4 with alpha.
TEST(Picture, EveryKindOfPngDecodesToEightBitSamples) {
  struct Case {
    const char* name;
    PngShape shape;
    std::uint32_t channels;
    // The decoded samples of pixel (x, y).
    std::function<std::vector<std::uint8_t>(std::uint32_t, std::uint32_t)> expected;
  };
  // Shared by the RGB cases of both depths and, with an alpha appended, by RGBA. In a 5 × 3
  // picture the largest values are 40 and 100, so nothing wraps in a byte.
  auto rgb = [](std::uint32_t x, std::uint32_t y) {
    return std::vector<std::uint8_t>{static_cast<std::uint8_t>(10 * x), static_cast<std::uint8_t>(50 * y), 200};
  };
  // Multiplying by 257 puts the same byte in both halves of a 16-bit sample. For x = 1 the red
  // sample is 2570 + 3 = 0x0A0D, whose high byte is still 10; the added 3 touches only the low
  // byte. Two-bit grey runs from 0 to 3 and scales by 85, so 3 becomes 255, and column 4 starts
  // again at 0.
  std::vector<Case> cases = {
      {"RGB", small(PNG_COLOR_TYPE_RGB, 8, [](auto x, auto y) { return std::vector<std::uint16_t>{std::uint16_t(10 * x), std::uint16_t(50 * y), 200}; }),
       3, rgb},
      {"RGB of 16 bits, stripped to the high byte",
       small(PNG_COLOR_TYPE_RGB, 16, [](auto x, auto y) { return std::vector<std::uint16_t>{std::uint16_t(10 * x * 257 + 3), std::uint16_t(50 * y * 257), 200 * 257}; }),
       3, rgb},
      {"grey of 16 bits", small(PNG_COLOR_TYPE_GRAY, 16, [](auto, auto) { return std::vector<std::uint16_t>{200 * 257}; }), 1,
       [](auto, auto) { return std::vector<std::uint8_t>{200}; }},
      {"grey of 2 bits, scaled up", small(PNG_COLOR_TYPE_GRAY, 2, [](auto x, auto) { return std::vector<std::uint16_t>{std::uint16_t(x % 4)}; }), 1,
       [](auto x, auto) { return std::vector<std::uint8_t>{static_cast<std::uint8_t>(85 * (x % 4))}; }},
      {"grey with alpha", small(PNG_COLOR_TYPE_GRAY_ALPHA, 8, [](auto x, auto) { return std::vector<std::uint16_t>{std::uint16_t(40 * x), 7}; }), 2,
       [](auto x, auto) { return std::vector<std::uint8_t>{static_cast<std::uint8_t>(40 * x), 7}; }},
      {"RGBA keeps the colour of transparent pixels",
       small(PNG_COLOR_TYPE_RGB_ALPHA, 8, [](auto x, auto y) { return std::vector<std::uint16_t>{std::uint16_t(10 * x), std::uint16_t(50 * y), 200, 0}; }),
       4, [&](auto x, auto y) { auto v = rgb(x, y); v.push_back(0); return v; }},
  };
  {
    // Palette pixels are indices, not colours: the five columns hold 0, 1, 2, 0, 1.
    PngShape palette = small(PNG_COLOR_TYPE_PALETTE, 4, [](auto x, auto) { return std::vector<std::uint16_t>{std::uint16_t(x % 3)}; });
    palette.palette = {{255, 0, 0}, {0, 128, 0}, {1, 2, 3}};
    cases.push_back({"palette of 4 bits, expanded to RGB", palette, 3, [](auto x, auto) {
                       const std::vector<std::vector<std::uint8_t>> colours = {{255, 0, 0}, {0, 128, 0}, {1, 2, 3}};
                       return colours[x % 3];
                     }});
    // The case above holds its own copy of the shape, so it stays without transparency. Only two
    // alphas are given for three colours: index 1 becomes fully transparent, and index 2, which
    // has no entry, must decode as opaque 255.
    palette.transparency = {255, 0};
    cases.push_back({"palette with transparency, expanded to RGBA", palette, 4, [](auto x, auto) {
                       const std::vector<std::vector<std::uint8_t>> colours = {{255, 0, 0, 255}, {0, 128, 0, 0}, {1, 2, 3, 255}};
                       return colours[x % 3];
                     }});
  }
  {
    // Interlaced PNG spreads its passes over tiles of 8 × 8 pixels. At 11 × 9 the picture needs
    // partial tiles on the right and at the bottom, where the passes have uneven widths and
    // heights.
    PngShape interlaced = png(11, 9, PNG_COLOR_TYPE_RGB, 8, [](auto x, auto y) {
      return std::vector<std::uint16_t>{std::uint16_t(10 * x), std::uint16_t(20 * y), std::uint16_t(x * y)};
    });
    interlaced.interlaced = true;
    cases.push_back({"interlaced", interlaced, 3, [](auto x, auto y) {
                       return std::vector<std::uint8_t>{static_cast<std::uint8_t>(10 * x), static_cast<std::uint8_t>(20 * y), static_cast<std::uint8_t>(x * y)};
                     }});
  }

  ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode_bytes(dir, make_png(c.shape));
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->width, c.shape.width);
    EXPECT_EQ(decoded->height, c.shape.height);
    // These two stop the case on a mismatch, because the loop below steps through the samples by
    // channel count and would otherwise read past their end.
    ASSERT_EQ(decoded->channels, c.channels);
    ASSERT_EQ(decoded->samples.size(), std::size_t{c.shape.width} * c.shape.height * c.channels);
    for (std::uint32_t y = 0; y < c.shape.height; ++y)
      for (std::uint32_t x = 0; x < c.shape.width; ++x) {
        // Rows are packed without padding. In a 5-wide RGB picture pixel (2, 1) starts at sample
        // (1 * 5 + 2) * 3 = 21.
        const std::uint8_t* at = decoded->samples.data() + (std::size_t{y} * c.shape.width + x) * c.channels;
        EXPECT_EQ(std::vector<std::uint8_t>(at, at + c.channels), c.expected(x, y)) << "pixel " << x << "," << y;
      }
  }
}

TEST(Picture, BrokenForeignAndOversizedFilesAreRefused) {
  const std::string good = make_png(png(64, 64, PNG_COLOR_TYPE_RGB, 8, [](auto x, auto y) {
    return std::vector<std::uint16_t>{std::uint16_t(x * 3), std::uint16_t(y * 3), std::uint16_t((x * y) % 256)};
  }));
  // A header of 10000 × 10000 RGBA (400 MB decoded) with the rest of a small file behind it.
  std::string huge = good;
  // 10000 is 0x2710, most significant byte first as PNG stores its numbers.
  const unsigned char side[4] = {0x00, 0x00, 0x27, 0x10};
  // The 8-byte signature and the chunk's length and type come first, so the width stands at byte
  // 16 and the height at byte 20. Depth is at 24 and colour type at 25.
  huge.replace(16, 4, reinterpret_cast<const char*>(side), 4);
  huge.replace(20, 4, reinterpret_cast<const char*>(side), 4);
  huge[25] = PNG_COLOR_TYPE_RGB_ALPHA;
  // The CRC of IHDR no longer fits: a decoder that checks it says so before anything else, so
  // the size alone must be what refuses the file.
  auto crc = crc32(0, reinterpret_cast<const Bytef*>(huge.data() + 12), 17);
  // The sum covers the chunk's 4 type bytes and 13 data bytes, 17 from byte 12 on, and is stored
  // right behind them at byte 29, high byte first.
  for (int i = 0; i < 4; ++i) huge[29 + i] = static_cast<char>(crc >> (24 - 8 * i));

  struct Case {
    const char* name;
    std::string bytes;
    std::string expected_start;
    std::string expected_end;
  };
  ScratchDir dir;
  const std::string path = (dir / "picture.png").string();
  // A file that fails as a PNG or is too big is "not a picture", while one that breaks off after a
  // sound header "could not be read". The truncated case leaves the ending open, since every
  // string ends with an empty one.
  const std::vector<Case> cases = {
      {"a text file", "hello, this is not a picture\n", "not a picture: " + path + ": ", "PNG file"},
      {"a truncated file whose header is sound", good.substr(0, good.size() / 2), "could not read " + path + ": ", ""},
      {"a header over the memory limit", huge, "not a picture: " + path + ": ", "64 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode_bytes(dir, c.bytes);
    ASSERT_FALSE(decoded);
    EXPECT_TRUE(decoded.error().starts_with(c.expected_start)) << decoded.error();
    EXPECT_TRUE(decoded.error().ends_with(c.expected_end)) << decoded.error();
    // The prefix alone would satisfy starts_with, so the message must also be longer than the
    // prefix.
    EXPECT_GT(decoded.error().size(), c.expected_start.size()) << "the decoder's reason is missing";
  }
}

// Each pixel names its own place: red the low bits of x, blue the low bits of y, green the
// high bits of both.
std::uint32_t place(std::uint32_t x, std::uint32_t y) {
  // For example, x = 300 (0x12C) and y = 479 (0x1DF) give red 0x2C, green 0x11 and blue 0xDF:
  // 0xFF2C11DF. The two high parts share green without overlapping while x and y stay below 4096.
  return 0xFF000000u | (x & 0xFF) << 16 | ((x >> 8) | (y >> 8) << 4) << 8 | (y & 0xFF);
}

// The samples are appended row by row as red, green, blue, so fit must rebuild exactly the value
// of place for whichever source pixel it picks.
DecodedPicture numbered(std::uint32_t width, std::uint32_t height) {
  DecodedPicture p;
  p.width = width;
  p.height = height;
  p.channels = 3;
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t v = place(x, y);
      p.samples.push_back(static_cast<std::uint8_t>(v >> 16));
      p.samples.push_back(static_cast<std::uint8_t>(v >> 8));
      p.samples.push_back(static_cast<std::uint8_t>(v));
    }
  return p;
}

// Width and height shrink by different factors, 2 and 1.875, so a crop or a stretch that kept the
// proportions would pick other pixels.
TEST(Picture, A640By480PictureIsSqueezedInto320By256NotCropped) {
  const auto out = fit(numbered(640, 480), 320, 256);
  ASSERT_EQ(out.size(), 320u * 256u);
  for (std::uint32_t y = 0; y < 256; ++y)
    for (std::uint32_t x = 0; x < 320; ++x) {
      // The division rounds down: row 1 takes source row 1 (1.875), and row 255 takes 478
      // (478.125).
      ASSERT_EQ(out[y * 320 + x], place(2 * x, y * 480 / 256)) << x << "," << y;
    }
  // The last row comes from near the source's bottom: nothing was cut off.
  EXPECT_EQ(out[255 * 320], place(0, 478));
}

// Stretching 100 columns to 320 gives each 3.2 places on average, so each source column must
// appear 3 or 4 times and none may be skipped.
TEST(Picture, SmallPicturesRepeatColumnsAndGreyFillsEveryColour) {
  const auto out = fit(numbered(100, 100), 320, 256);
  std::vector<int> repeats(100, 0);
  // Red is the source column itself, as all 100 columns fit in its 8 bits. Only the first output
  // row is counted.
  for (std::uint32_t x = 0; x < 320; ++x) ++repeats[(out[x] >> 16) & 0xFF];
  for (int r : repeats) EXPECT_TRUE(r == 3 || r == 4) << r;

  // One grey pixel with alpha 0. Its value 200 (0xC8) must reach all three colours, and the result
  // is opaque: the alpha is not carried over.
  DecodedPicture grey;
  grey.width = grey.height = 1;
  grey.channels = 2;
  grey.samples = {200, 0};
  for (auto pixel : fit(grey, 4, 4)) EXPECT_EQ(pixel, 0xFFC8C8C8u);
}

}  // namespace
}  // namespace sstv
