#pragma once
// PNG files of any colour type, depth and interlacing, made in memory with libpng's writer,
// for the decoder's table of cases.

#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace sstv_test {

struct PngShape {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  int bit_depth = 8;
  int colour_type = PNG_COLOR_TYPE_RGB;
  bool interlaced = false;
  std::vector<png_color> palette;
  std::vector<png_byte> transparency;  // palette alpha
  // The sample values of pixel (x, y), as many as the colour type has channels.
  std::function<std::vector<std::uint16_t>(std::uint32_t x, std::uint32_t y)> pixel;
};

inline void png_failed(png_structp, png_const_charp) { std::abort(); }

// The file's bytes.
inline std::string make_png(const PngShape& shape) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_failed, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), n);
      },
      nullptr);
  png_set_IHDR(png, info, shape.width, shape.height, shape.bit_depth, shape.colour_type,
               shape.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!shape.palette.empty()) png_set_PLTE(png, info, shape.palette.data(), static_cast<int>(shape.palette.size()));
  if (!shape.transparency.empty())
    png_set_tRNS(png, info, shape.transparency.data(), static_cast<int>(shape.transparency.size()), nullptr);
  png_write_info(png, info);
  if (shape.interlaced) png_set_interlace_handling(png);

  // Rows packed by hand: samples of under 8 bits share bytes, 16-bit ones are big-endian.
  std::vector<std::vector<png_byte>> rows(shape.height);
  std::vector<png_bytep> pointers;
  for (std::uint32_t y = 0; y < shape.height; ++y) {
    std::vector<png_byte>& row = rows[y];
    std::uint64_t bit = 0;
    auto put = [&](std::uint16_t v) {
      if (shape.bit_depth == 16) {
        row.push_back(static_cast<png_byte>(v >> 8));
        row.push_back(static_cast<png_byte>(v));
        return;
      }
      if (bit % 8 == 0) row.push_back(0);
      row.back() |= static_cast<png_byte>(v << (8 - shape.bit_depth - bit % 8));
      bit += static_cast<std::uint64_t>(shape.bit_depth);
    };
    for (std::uint32_t x = 0; x < shape.width; ++x)
      for (auto v : shape.pixel(x, y)) put(v);
    pointers.push_back(row.data());
  }
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace sstv_test
