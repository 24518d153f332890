// sstv-encode picture.png --mode NAME --modes modes.json -o out.wav [--rate R]
// Sends a picture as SSTV sound into a 16-bit mono WAV file.
#include <png.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/input_file.hpp"
#include "common/number_arg.hpp"
#include "common/tool.hpp"
#include "input_file/input_file.hpp"
#include "sstv_modem/encoder.hpp"
#include "sstv_modem/filter.hpp"
#include "sstv_modem/mode.hpp"
#include "wav/wav.hpp"

namespace {

constexpr tools::Tool kTool{"sstv-encode",
                            "usage: sstv-encode picture.png --mode NAME --modes modes.json -o out.wav [--rate R]\n"
                            "  --mode NAME         the mode to send in; the picture has its size\n"
                            "  --modes modes.json  the table of SSTV modes\n"
                            "  -o out.wav          the WAV file to write\n"
                            "  --rate R            sample rate, 8000 to 192000, 48000 by default\n"};

// What the SSTV receiver reads back.
constexpr tools::Range kRates{sstv_modem::kMinInputRate, sstv_modem::kMaxInputRate, "Hz"};

struct Options {
  std::string input;
  std::string mode;
  std::string modes;
  std::string output;
  std::uint32_t rate = 48000;
};

std::expected<Options, std::string> parse_args(int argc, char** argv) {
  Options o;
  tools::Args args(argc, argv);
  while (const auto a = args.next()) {
    if (*a == "--mode" || *a == "--modes" || *a == "-o" || *a == "--rate") {
      const auto value = args.value_of(*a);
      if (!value) return std::unexpected(value.error());
      if (*a == "--rate") {
        const auto rate = tools::whole_arg(*a, *value, kRates);
        if (!rate) return std::unexpected(rate.error());
        o.rate = static_cast<std::uint32_t>(*rate);
      } else {
        (*a == "--mode" ? o.mode : *a == "--modes" ? o.modes : o.output) = *value;
      }
    } else if (!a->starts_with("-") && o.input.empty()) {
      o.input = *a;
    } else {
      return std::unexpected(tools::unexpected_argument(*a));
    }
  }
  if (o.input.empty()) return std::unexpected(tools::missing("the picture"));
  if (o.mode.empty()) return std::unexpected(tools::missing("--mode"));
  if (o.modes.empty()) return std::unexpected(tools::missing("--modes"));
  if (o.output.empty()) return std::unexpected(tools::missing("-o out.wav"));
  return o;
}

// The picture's pixels, once its header shows the mode's size: a header alone may claim any
// size, and the pixel buffer is made from it.
std::expected<std::vector<std::uint32_t>, std::string> read_png(const std::string& path, const sstv_modem::SstvMode& mode) {
  auto opened = input_file::open(path);
  if (!opened) return std::unexpected(opened.error());
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_stdio(&image, opened->file.get())) return std::unexpected(std::string(image.message));
  if (image.width != static_cast<std::uint64_t>(mode.width) || image.height != static_cast<std::uint64_t>(mode.height)) {
    png_image_free(&image);
    return std::unexpected(
        fmt::format("picture is not {}x{} (it is {}x{})", mode.width, mode.height, image.width, image.height));
  }
  image.format = PNG_FORMAT_BGRA;  // little-endian words of 0xAARRGGBB
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(mode.width * mode.height));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::unexpected(std::string(image.message));
  }
  return pixels;
}

}  // namespace

int main(int argc, char** argv) {
  if (tools::Tool::asked_for_help(argc, argv)) return kTool.help();
  const auto o = parse_args(argc, argv);
  if (!o) return kTool.refuse(o.error());
  const auto modes = tools::read_input(o->modes);
  if (!modes) return kTool.refuse(o->modes, modes.error());
  auto mode = sstv_modem::mode_named(*modes, o->mode);
  if (!mode) return kTool.refuse(o->modes, mode.error());
  auto pixels = read_png(o->input, *mode);
  if (!pixels) return kTool.refuse(o->input, pixels.error());
  auto encoder = sstv_modem::SstvEncoder::create(*mode, std::move(*pixels), o->rate);
  if (!encoder) return kTool.refuse(o->input, encoder.error());
  auto wav = wav::WavWriter::create(o->output, o->rate);
  if (!wav) return kTool.refuse(o->output, wav.error());
  std::vector<float> buffer(4096);
  while (auto n = encoder->read(buffer)) {
    if (auto written = wav->write(std::span<const float>(buffer.data(), *n)); !written) return kTool.fail(o->output, written.error());
  }
  auto done = wav->finish();
  if (!done) return kTool.fail(o->output, done.error());
  fmt::print("{}: {}, {:.1f} s at {} Hz\n", o->output, mode->name, done->second, o->rate);
  return 0;
}
