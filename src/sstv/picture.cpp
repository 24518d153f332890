/*
 * Decodes a PNG stream through libpng into packed 8-bit samples, and stretches such a picture to a
 * wanted size. decode_png works in two guarded steps: read_header sets the conversions and lets
 * libpng settle the resulting layout, then, once that layout has passed the size checks and the
 * buffer exists, read_rows fills it. Both steps share one Reader, whose message holds libpng's
 * text when a step returns false. fit needs only the finished picture.
 */
#include "sstv/picture.hpp"

#include <png.h>

#include <csetjmp>
#include <limits>

#include <fmt/format.h>

namespace sstv {
namespace {

// libpng reports a fault by a long jump, so the frames it jumps over hold nothing that needs
// destroying: the reader owns the decoder, and the two steps below only use plain values.
struct Reader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  char message[256] = {};

  Reader() {
    // `this` becomes libpng's error pointer, which is how on_error finds message again. If this
    // call fails, info stays null too, so decode_png needs to test info alone.
    png = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, on_error, on_warning);
    if (png) info = png_create_info_struct(png);
  }
  ~Reader() { png_destroy_read_struct(&png, &info, nullptr); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  static void on_error(png_structp png, png_const_charp text) {
    auto* self = static_cast<Reader*>(png_get_error_ptr(png));
    // Copied before the jump, because the text may lie in a frame that the jump abandons. libpng
    // does not allow an error handler to return.
    std::snprintf(self->message, sizeof self->message, "%s", text);
    png_longjmp(png, 1);
  }
  static void on_warning(png_structp, png_const_charp) {}
};

bool read_header(Reader& r, std::FILE* file) {
  // Each step sets its own jump target, since a target is valid only while the function that
  // called setjmp is still running.
  if (setjmp(png_jmpbuf(r.png))) return false;
  png_init_io(r.png, file);
  png_set_chunk_malloc_max(r.png, kPictureMemoryLimit);
  png_read_info(r.png, r.info);
  png_set_expand(r.png);
  png_set_strip_16(r.png);
  png_set_interlace_handling(r.png);
  // Must follow the conversions above: only then do the channel count and row size describe the
  // converted rows. A 16-bit RGBA row of 10 pixels counts 40 bytes here, not 80.
  png_read_update_info(r.png, r.info);
  return true;
}

bool read_rows(Reader& r, png_bytepp rows) {
  if (setjmp(png_jmpbuf(r.png))) return false;
  png_read_image(r.png, rows);
  return true;
}

}  // namespace

std::expected<DecodedPicture, std::string> decode_png(std::FILE* file, const std::filesystem::path& path) {
  Reader r;
  if (!r.info) return std::unexpected(fmt::format("not a picture: {}: out of memory", path.string()));
  if (!read_header(r, file)) return std::unexpected(fmt::format("not a picture: {}: {}", path.string(), r.message));

  DecodedPicture picture;
  picture.width = png_get_image_width(r.png, r.info);
  picture.height = png_get_image_height(r.png, r.info);
  picture.channels = png_get_channels(r.png, r.info);
  const std::size_t row_bytes = png_get_rowbytes(r.png, r.info);
  // Dividing keeps the test itself from overflowing; the height test keeps it from dividing by
  // zero.
  if (picture.height != 0 && row_bytes > std::numeric_limits<std::size_t>::max() / picture.height)
    return std::unexpected(std::string("the picture is too large"));
  const std::size_t size = row_bytes * picture.height;
  // 4096 × 4096 RGBA is exactly 64 MiB and passes; one row more is refused before anything is
  // allocated for it.
  if (size > kPictureMemoryLimit)
    return std::unexpected(fmt::format("not a picture: {}: the picture would take more than {} MiB",
                                       path.string(), kPictureMemoryLimit >> 20));
  // fit finds pixels by width and channels alone, so a row must hold exactly one byte per sample.
  if (row_bytes != std::size_t{picture.width} * picture.channels)
    return std::unexpected(fmt::format("could not read {}: samples of an unexpected size", path.string()));

  picture.samples.resize(size);
  std::vector<png_bytep> rows(picture.height);
  for (std::uint32_t y = 0; y < picture.height; ++y) rows[y] = picture.samples.data() + y * row_bytes;
  if (!read_rows(r, rows.data())) return std::unexpected(fmt::format("could not read {}: {}", path.string(), r.message));
  if (png_get_color_type(r.png, r.info) == PNG_COLOR_TYPE_PALETTE)
    return std::unexpected(std::string("an indexed picture was not expanded"));
  return picture;
}

std::vector<std::uint32_t> fit(const DecodedPicture& picture, std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint32_t> out(std::size_t{width} * height);
  const std::uint64_t w0 = picture.width, h0 = picture.height, channels = picture.channels;
  if (w0 == 0 || h0 == 0) return out;
  for (std::uint64_t y = 0; y < height; ++y) {
    const std::uint64_t sy = std::min(y * h0 / height, h0 - 1);
    for (std::uint64_t x = 0; x < width; ++x) {
      const std::uint64_t sx = std::min(x * w0 / width, w0 - 1);
      const std::uint8_t* s = picture.samples.data() + (sy * w0 + sx) * channels;
      // With two channels s[1] is alpha, so grey pictures of either kind repeat s[0].
      const std::uint32_t r = s[0], g = channels >= 3 ? s[1] : s[0], b = channels >= 3 ? s[2] : s[0];
      out[y * width + x] = 0xFF000000u | r << 16 | g << 8 | b;
    }
  }
  return out;
}

}  // namespace sstv
