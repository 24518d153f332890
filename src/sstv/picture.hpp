#pragma once
// The picture to send: a PNG file decoded to 8-bit grey, grey with alpha, RGB or RGBA, and
// stretched to the mode's size.

#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace sstv {

// What a hostile or huge file may make the decoder hold.
inline constexpr std::size_t kPictureMemoryLimit = 64u << 20;

struct DecodedPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t channels = 0;  // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA
  std::vector<std::uint8_t> samples;  // rows top to bottom, no padding
};

// Decodes the first image of the open file; palettes and small greys are expanded, 16-bit
// samples stripped, interlacing undone. Fails with "not a picture: {path}: {why}", "the
// picture is too large", "could not read {path}: {why}" or "an indexed picture was not
// expanded".
std::expected<DecodedPicture, std::string> decode_png(std::FILE* file, const std::filesystem::path& path);

// Nearest-neighbour stretch to width × height without keeping the aspect ratio: pixels
// 0xFFRRGGBB, alpha ignored, grey as equal red, green and blue.
std::vector<std::uint32_t> fit(const DecodedPicture& picture, std::uint32_t width, std::uint32_t height);

}  // namespace sstv
