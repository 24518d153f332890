// Writes the application's mark as a PNG of one size, for the icons the packages install:
//   make-icon SIZE OUT.png
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/app_mark.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: make-icon SIZE OUT.png\n", stderr);
    return 2;
  }
  char* end = nullptr;
  const unsigned long size = std::strtoul(argv[1], &end, 10);
  if (*end != '\0' || size < 16 || size > 1024) {
    std::fprintf(stderr, "make-icon: the size must be 16 to 1024 pixels, not %s\n", argv[1]);
    return 2;
  }
  const auto rgba = common::app_mark_rgba(static_cast<unsigned>(size));
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(size);
  image.height = static_cast<png_uint_32>(size);
  image.format = PNG_FORMAT_RGBA;
  if (!png_image_write_to_file(&image, argv[2], 0, rgba.data(), 0, nullptr)) {
    std::fprintf(stderr, "make-icon: could not write %s: %s\n", argv[2], image.message);
    return 1;
  }
  return 0;
}
