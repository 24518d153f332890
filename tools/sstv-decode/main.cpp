// sstv-decode in.wav --modes modes.json --out DIR
// Receives the SSTV pictures of a WAV file, writes each as a PNG and prints what it found.
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/command_line.hpp"
#include "common/input_file.hpp"
#include "common/tool.hpp"
#include "common/wav_files.hpp"
#include "os_error/os_error.hpp"
#include "sstv_modem/decoder.hpp"
#include "sstv_modem/filter.hpp"
#include "sstv_modem/mode.hpp"

namespace {

namespace fs = std::filesystem;

constexpr tools::Tool kTool{"sstv-decode",
                            "usage: sstv-decode in.wav --modes modes.json --out DIR\n"
                            "  --modes modes.json  the table of SSTV modes to listen for\n"
                            "  --out DIR           the folder the pictures go to as PNG files, made when missing\n"
                            "Prints a line for every picture received.\n"};

// All three are required, and an empty string means not given, so an empty value is answered as a
// missing one.
struct Options {
  std::string input;
  std::string modes;
  std::string out;
};

std::expected<Options, std::string> parse_args(int argc, char** argv) {
  Options o;
  const tools::Option options[] = {tools::text("--modes", o.modes), tools::text("--out", o.out)};
  if (auto read = tools::read_args(argc, argv, options, tools::file(o.input)); !read)
    return std::unexpected(read.error());
  if (o.input.empty()) return std::unexpected(tools::missing("the WAV file"));
  if (o.modes.empty()) return std::unexpected(tools::missing("--modes"));
  if (o.out.empty()) return std::unexpected(tools::missing("--out"));
  return o;
}

// The folder exists (made when missing) and takes new files.
std::expected<void, std::string> writable_folder(const fs::path& folder) {
  // The error_code overload reports a failure as a value instead of throwing. A folder that is
  // already there is no error.
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::unexpected(os_error::text(error));
  // create_directories succeeds on an existing folder whatever its permissions, so they are asked
  // for here, before any decoding. Making a file in a folder takes both write and search
  // permission.
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return std::unexpected(os_error::text(errno));
  return {};
}

// Saves each picture when the decoder reports it finished and ignores the earlier events. A failed
// write does not stop the run: later pictures are still tried, and the status stays 1 for decode
// to return.
class Saver final : public sstv_modem::SstvListener {
 public:
  explicit Saver(fs::path folder) : folder_(std::move(folder)) {}
  void image_started(const sstv_modem::Reception&) override {}
  void lines_decoded(const sstv_modem::Reception&) override {}
  void image_finished(const sstv_modem::Reception& r) override {
    const sstv_modem::SstvMode& m = *r.mode;
    std::string name = m.name;
    // A slash in the mode's name would be taken as a folder in the path. A mode called "Robot 36",
    // received second, becomes 002-Robot-36.png.
    for (char& c : name)
      if (c == '/' || c == ' ') c = '-';
    // The count rises before the write, so a failed picture still uses up its number. Each run
    // starts again at 001, so a second run into the same folder can replace files of the same
    // name.
    fs::path path = folder_ / fmt::format("{:03}-{}.png", ++count_, name);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(m.width);
    image.height = static_cast<png_uint_32>(m.height);
    image.format = PNG_FORMAT_BGRA;  // little-endian words of 0xAARRGGBB
    // A row stride of 0 means rows packed without gaps, so r.pixels has to hold width times height
    // words.
    const bool written = png_image_write_to_file(&image, path.c_str(), 0, r.pixels.data(), 0, nullptr);
    fmt::print("{}: {} of {} lines, slant {:.1f} ppm, mistune {:.1f} Hz, {}, {} -> {}\n", m.name, r.lines_done, m.height,
               r.slant_ppm, r.mistune_hz, r.from_vis ? "from VIS" : "from sync pulses", sstv_modem::finish_text(*r.finish),
               written ? path.string() : "not written");
    // Shows the line as soon as the picture is done, even through a pipe, and ahead of the fault
    // line on standard error.
    std::fflush(stdout);
    if (!written) status_ = kTool.fail(path.string(), image.message);
  }
  int status() const { return status_; }

 private:
  fs::path folder_;
  int count_ = 0;
  int status_ = 0;
};

int decode(const Options& o) {
  const auto text = tools::read_input(o.modes);
  if (!text) return kTool.refuse(o.modes, text.error());
  const auto modes = sstv_modem::parse_modes(*text);
  if (!modes) return kTool.refuse(o.modes, modes.error());
  auto wav = tools::WavInput::open(kTool, o.input, sstv_modem::check_input_rate);
  if (!wav) return wav.error();
  const std::uint32_t rate = wav->rate();
  // The folder comes after the mode table and the WAV file, so that refusing either of them leaves
  // no new folder behind.
  if (auto folder = writable_folder(o.out); !folder)
    return kTool.refuse(fmt::format("--out {}", o.out), folder.error());

  // Declared before the decoder that reports to it, and so destroyed after it.
  Saver saver(o.out);
  sstv_modem::SstvDecoder decoder(rate, *modes, saver);
  // A read fault returns at once, without the closing silence and interrupt; pictures already
  // saved stay in the folder.
  if (const int read = wav->read_all(4096, [&](std::span<const float> block) { decoder.push(block); }); read != 0)
    return read;
  // A picture that ends with the file still needs its last sync window: a second of silence.
  std::vector<float> silence(rate, 0.0f);
  decoder.push(silence);
  decoder.interrupt();
  // Asked last, since a picture that finishes during the silence or the interrupt can still change
  // it.
  return saver.status();
}

}  // namespace

int main(int argc, char** argv) { return kTool.run(argc, argv, parse_args, decode); }
