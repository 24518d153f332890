// sstv-encode picture.png --mode NAME --modes modes.json -o out.wav [--rate R]
// Sends a picture as SSTV sound into a 16-bit mono WAV file.
#include <png.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/command_line.hpp"
#include "common/input_file.hpp"
#include "common/number_arg.hpp"
#include "common/tool.hpp"
#include "common/wav_files.hpp"
#include "input_file/input_file.hpp"
#include "sstv_modem/encoder.hpp"
#include "sstv_modem/filter.hpp"
#include "sstv_modem/mode.hpp"

namespace {

constexpr tools::Tool kTool{"sstv-encode",
                            "usage: sstv-encode picture.png --mode NAME --modes modes.json -o out.wav [--rate R]\n"
                            "  --mode NAME         the mode to send in; the picture has its size\n"
                            "  --modes modes.json  the table of SSTV modes\n"
                            "  -o out.wav          the WAV file to write\n"
                            "  --rate R            sample rate, 8000 to 192000, 48000 by default\n"};

// What the SSTV receiver reads back.
constexpr tools::Range kRates{sstv_modem::kMinInputRate, sstv_modem::kMaxInputRate, "Hz"};

// An empty string means not given; only the rate has a default, which the help text in kTool
// repeats.
struct Options {
  std::string input;
  std::string mode;
  std::string modes;
  std::string output;
  std::uint32_t rate = 48000;
};

std::expected<Options, std::string> parse_args(int argc, char** argv) {
  Options o;
  const tools::Option options[] = {
      tools::text("--mode", o.mode),
      tools::text("--modes", o.modes),
      tools::text("-o", o.output),
      tools::whole("--rate", kRates, o.rate),
  };
  if (auto read = tools::read_args(argc, argv, options, tools::file(o.input)); !read)
    return std::unexpected(read.error());
  if (o.input.empty()) return std::unexpected(tools::missing("the picture"));
  if (o.mode.empty()) return std::unexpected(tools::missing("--mode"));
  if (o.modes.empty()) return std::unexpected(tools::missing("--modes"));
  if (o.output.empty()) return std::unexpected(tools::missing("-o out.wav"));
  return o;
}

// The picture's pixels, once its header shows the mode's size: a header alone may claim any
// size, and the pixel buffer is made from it.
std::expected<std::vector<std::uint32_t>, std::string> read_png(const std::string& path, const sstv_modem::SstvMode& mode) {
  // Owns the stream. libpng reads from it again in png_image_finish_read, so it has to stay open
  // until then.
  auto opened = input_file::open(path);
  if (!opened) return std::unexpected(opened.error());
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  // Reads only the header, which gives the size before any pixel memory is taken. On failure
  // libpng has already released its own state.
  if (!png_image_begin_read_from_stdio(&image, opened->file.get())) return std::unexpected(std::string(image.message));
  // Compared in 64 bits, so a negative mode size would turn into a huge number and match no
  // picture. A 640x480 picture for a 320x256 mode ends here.
  if (image.width != static_cast<std::uint64_t>(mode.width) || image.height != static_cast<std::uint64_t>(mode.height)) {
    // Leaving between the begin and finish calls would otherwise leak the state libpng keeps for
    // the read.
    png_image_free(&image);
    return std::unexpected(
        fmt::format("picture is not {}x{} (it is {}x{})", mode.width, mode.height, image.width, image.height));
  }
  // Set after the begin call, which fills in the file's own format; libpng then converts grey,
  // palette or 16-bit pictures to this one.
  image.format = PNG_FORMAT_BGRA;  // little-endian words of 0xAARRGGBB
  // One word per pixel, four bytes each: a 320x256 mode takes 81920 words. The row stride of 0
  // below relies on this packed layout.
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(mode.width * mode.height));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    // The message is an array inside image itself, so it can still be read after the free.
    return std::unexpected(std::string(image.message));
  }
  return pixels;
}

// Checks the table, the mode, the picture and the encoder before write_wav makes the output, so a
// refusal of any of them leaves an existing file at that path untouched.
int encode(const Options& o) {
  const auto modes = tools::read_input(o.modes);
  if (!modes) return kTool.refuse(o.modes, modes.error());
  // An unknown mode is answered with the table's path, since that is where the name was looked up.
  auto mode = sstv_modem::mode_named(*modes, o.mode);
  if (!mode) return kTool.refuse(o.modes, mode.error());
  auto pixels = read_png(o.input, *mode);
  if (!pixels) return kTool.refuse(o.input, pixels.error());
  // The pixels are moved into the encoder and must not be used afterwards; the mode is still
  // needed for the closing line.
  auto encoder = sstv_modem::SstvEncoder::create(*mode, std::move(*pixels), o.rate);
  if (!encoder) return kTool.refuse(o.input, encoder.error());
  const auto seconds =
      tools::write_wav(kTool, o.output, o.rate, [&](std::span<float> block) { return encoder->read(block); });
  // write_wav has already named the fault, so only its status is passed on.
  if (!seconds) return seconds.error();
  fmt::print("{}: {}, {:.1f} s at {} Hz\n", o.output, mode->name, *seconds, o.rate);
  return 0;
}

}  // namespace

// run deduces Options from both functions, so parse_args and encode have to agree on that type.
int main(int argc, char** argv) { return kTool.run(argc, argv, parse_args, encode); }
