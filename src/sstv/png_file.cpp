/*
 * Writes 0xRRGGBB pixels as an 8-bit RGB PNG. write_png works out how many rows it can write,
 * unpacks them into bytes, has encode write them to a part file beside the target, and renames
 * that file once it is closed without a fault. A Fault links these steps: it gives libpng's
 * callbacks the stream and brings the first error text back. libpng leaves encode by a long jump,
 * so all buffers and the stream belong to write_png.
 */
#include "sstv/png_file.hpp"

#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "common/atomic_file.hpp"
#include "common/os_error.hpp"

namespace sstv {
namespace {

constexpr std::size_t kWriteBuffer = 8192;

// What the encoder's callbacks leave for the caller: the first fault's text.
struct Fault {
  std::FILE* file = nullptr;
  char text[256] = {};
};

void keep_text(Fault& fault, const char* text) {
  // The first text wins because it is the most precise. On a full disk on_write stores the
  // system's message, then png_error calls on_error with "write failed", which is dropped here.
  if (fault.text[0] == '\0') std::snprintf(fault.text, sizeof fault.text, "%s", text);
}

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
  keep_text(*static_cast<Fault*>(png_get_error_ptr(png)), message);
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_write(png_structp png, png_bytep data, png_size_t length) {
  auto* fault = static_cast<Fault*>(png_get_io_ptr(png));
  if (std::fwrite(data, 1, length, fault->file) != length) {
    keep_text(*fault, common::os_error(errno).c_str());
    // Does not return: it goes through on_error, which jumps back into encode.
    png_error(png, "write failed");
  }
}

void on_flush(png_structp png) {
  auto* fault = static_cast<Fault*>(png_get_io_ptr(png));
  if (std::fflush(fault->file) != 0) {
    keep_text(*fault, common::os_error(errno).c_str());
    png_error(png, "flush failed");
  }
}

// The encoder proper. libpng reports faults by a long jump back here, so nothing with a
// destructor lives in this frame; the rows are made by the caller.
bool encode(Fault& fault, const std::vector<png_bytep>& rows, std::uint32_t width, int level) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &fault, on_error, on_warning);
  if (!png) {
    keep_text(fault, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  // The setjmp runs only when info exists. A later fault comes back to this line with a nonzero
  // value, so both failures share the cleanup below.
  if (!info || setjmp(png_jmpbuf(png))) {
    if (!info) keep_text(fault, "out of memory");
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_set_write_fn(png, &fault, on_write, on_flush);
  png_set_IHDR(png, info, width, static_cast<png_uint_32>(rows.size()), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_set_compression_level(png, level);
  png_write_info(png, info);
  // The cast only satisfies libpng's signature; the rows are read, not changed.
  png_write_rows(png, const_cast<png_bytepp>(rows.data()), static_cast<png_uint_32>(rows.size()));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

std::expected<void, std::string> write_png(const std::filesystem::path& path, std::span<const std::uint32_t> pixels,
                                           std::uint32_t width, std::uint32_t height, bool fast) {
  const std::size_t w = width == 0 ? 1 : width;
  const std::size_t rows_held = pixels.size() / w;
  // 1000 pixels at width 320 hold 3 whole rows, so height 240 writes 3 and leaves out the last 40
  // pixels. Less than one row gives a count of 0, which libpng refuses as an image height.
  const std::size_t count = std::min<std::size_t>(std::max<std::uint32_t>(height, 1), rows_held);

  std::error_code error;
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return std::unexpected(fmt::format("could not make {}: {}", path.parent_path().string(), common::os_error(error.value())));
  }
  std::filesystem::path part = path;
  // "a.png" becomes "a.png.part" in the same folder, so the final rename stays within one file
  // system.
  part.replace_extension("png.part");

  auto failed = [&](std::string why) {
    ::unlink(part.c_str());
    return std::unexpected(fmt::format("could not write {}: {}", path.string(), why));
  };

  std::vector<std::uint8_t> bytes(count * w * 3);
  std::vector<png_bytep> rows(count);
  for (std::size_t y = 0; y < count; ++y) {
    std::uint8_t* row = bytes.data() + y * w * 3;
    rows[y] = row;
    for (std::size_t x = 0; x < w; ++x) {
      const std::uint32_t p = pixels[y * w + x];
      // Shifts take the colours by value, whatever the machine's byte order: 0xFF102030 gives
      // 0x10, 0x20, 0x30, and the top byte is dropped.
      row[3 * x] = static_cast<std::uint8_t>(p >> 16);
      row[3 * x + 1] = static_cast<std::uint8_t>(p >> 8);
      row[3 * x + 2] = static_cast<std::uint8_t>(p);
    }
  }

  Fault fault;
  // A new file of our own: a link planted under the part name is removed, never written through.
  auto created = common::create_part(part);
  if (!created) return failed(created.error());
  fault.file = ::fdopen(*created, "wb");
  if (!fault.file) {
    // Saved first, since close may change errno. The descriptor is still ours to close, because
    // fdopen takes it over only when it succeeds.
    const int error = errno;
    ::close(*created);
    return failed(common::os_error(error));
  }
  // Has to come before the first write to the stream.
  std::setvbuf(fault.file, nullptr, _IOFBF, kWriteBuffer);
  const bool encoded = encode(fault, rows, static_cast<std::uint32_t>(w), fast ? Z_BEST_SPEED : 6);
  if (encoded && std::fflush(fault.file) != 0) keep_text(fault, common::os_error(errno).c_str());
  // The stream is closed even after a failed encode. A close error counts too, as buffered data
  // may fail only then.
  if (std::fclose(fault.file) != 0 && encoded) keep_text(fault, common::os_error(errno).c_str());
  // The text is tested as well because a flush or close can fail after encode has succeeded.
  if (!encoded || fault.text[0] != '\0') return failed(fault.text);

  std::filesystem::rename(part, path, error);
  if (error) return std::unexpected(fmt::format("could not write {}: {}", path.string(), common::os_error(error.value())));
  return {};
}

bool is_png_part_name(std::string_view name) {
  constexpr std::string_view kEnding = ".png.part";
  // The strict comparison demands something before the ending: "a.png.part" matches, ".png.part"
  // alone does not.
  return name.size() > kEnding.size() && name.ends_with(kEnding);
}

}  // namespace sstv
