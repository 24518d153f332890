// sstv-encode picture.png --mode NAME --modes modes.json -o out.wav [--rate R]
// Sends a picture as SSTV sound into a 16-bit mono WAV file.
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "sstv_modem/encoder.hpp"
#include "sstv_modem/mode.hpp"
#include "wav/wav.hpp"

namespace {

struct Picture {
  std::vector<std::uint32_t> pixels;
  std::int64_t width = 0, height = 0;
};

std::expected<Picture, std::string> read_png(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return std::unexpected(std::string(image.message));
  image.format = PNG_FORMAT_BGRA;  // little-endian words of 0xAARRGGBB
  Picture p;
  p.width = image.width;
  p.height = image.height;
  p.pixels.resize(static_cast<std::size_t>(p.width * p.height));
  if (!png_image_finish_read(&image, nullptr, p.pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::unexpected(std::string(image.message));
  }
  return p;
}

int usage() {
  std::fputs("usage: sstv-encode picture.png --mode NAME --modes modes.json -o out.wav [--rate R]\n", stderr);
  return 2;
}

int fail(const std::string& text) {
  std::fprintf(stderr, "sstv-encode: %s\n", text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string input, mode_name, modes_path, output;
  std::uint32_t rate = 48000;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (arg == "--mode" && (v = value())) mode_name = v;
    else if (arg == "--modes" && (v = value())) modes_path = v;
    else if (arg == "-o" && (v = value())) output = v;
    else if (arg == "--rate" && (v = value())) rate = static_cast<std::uint32_t>(std::strtoul(v, nullptr, 10));
    else if (!arg.starts_with("-") && input.empty()) input = arg;
    else return usage();
  }
  if (input.empty() || mode_name.empty() || modes_path.empty() || output.empty() || rate < 8000) return usage();

  std::ifstream modes_file(modes_path);
  if (!modes_file) return fail(fmt::format("cannot read {}", modes_path));
  std::stringstream modes;
  modes << modes_file.rdbuf();
  auto mode = sstv_modem::mode_named(modes.str(), mode_name);
  if (!mode) return fail(mode.error());
  auto picture = read_png(input);
  if (!picture) return fail(fmt::format("{}: {}", input, picture.error()));
  auto encoder = sstv_modem::SstvEncoder::create(*mode, std::move(picture->pixels), rate);
  if (!encoder) return fail(encoder.error());
  auto wav = wav::WavWriter::create(output, rate);
  if (!wav) return fail(fmt::format("{}: {}", output, wav.error()));
  std::vector<float> buffer(4096);
  while (auto n = encoder->read(buffer)) {
    if (auto written = wav->write(std::span<const float>(buffer.data(), *n)); !written) return fail(written.error());
  }
  auto done = wav->finish();
  if (!done) return fail(done.error());
  std::printf("%s: %s, %.1f s at %u Hz\n", output.c_str(), mode->name.c_str(), done->second, rate);
  return 0;
}
