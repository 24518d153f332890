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

#include "common/input_file.hpp"
#include "os_error/os_error.hpp"
#include "common/tool.hpp"
#include "sstv_modem/decoder.hpp"
#include "sstv_modem/filter.hpp"
#include "sstv_modem/mode.hpp"
#include "wav/wav.hpp"

namespace {

namespace fs = std::filesystem;

constexpr tools::Tool kTool{"sstv-decode",
                            "usage: sstv-decode in.wav --modes modes.json --out DIR\n"
                            "  --modes modes.json  the table of SSTV modes to listen for\n"
                            "  --out DIR           the folder the pictures go to as PNG files, made when missing\n"
                            "Prints a line for every picture received.\n"};

struct Options {
  std::string input;
  std::string modes;
  std::string out;
};

std::expected<Options, std::string> parse_args(int argc, char** argv) {
  Options o;
  tools::Args args(argc, argv);
  while (const auto a = args.next()) {
    if (*a == "--modes" || *a == "--out") {
      const auto value = args.value_of(*a);
      if (!value) return std::unexpected(value.error());
      (*a == "--modes" ? o.modes : o.out) = *value;
    } else if (!a->starts_with("-") && o.input.empty()) {
      o.input = *a;
    } else {
      return std::unexpected(tools::unexpected_argument(*a));
    }
  }
  if (o.input.empty()) return std::unexpected(tools::missing("the WAV file"));
  if (o.modes.empty()) return std::unexpected(tools::missing("--modes"));
  if (o.out.empty()) return std::unexpected(tools::missing("--out"));
  return o;
}

// The folder exists (made when missing) and takes new files.
std::expected<void, std::string> writable_folder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::unexpected(os_error::text(error));
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return std::unexpected(os_error::text(errno));
  return {};
}

class Saver final : public sstv_modem::SstvListener {
 public:
  explicit Saver(fs::path folder) : folder_(std::move(folder)) {}
  void image_started(const sstv_modem::Reception&) override {}
  void lines_decoded(const sstv_modem::Reception&) override {}
  void image_finished(const sstv_modem::Reception& r) override {
    const sstv_modem::SstvMode& m = *r.mode;
    std::string name = m.name;
    for (char& c : name)
      if (c == '/' || c == ' ') c = '-';
    fs::path path = folder_ / fmt::format("{:03}-{}.png", ++count_, name);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(m.width);
    image.height = static_cast<png_uint_32>(m.height);
    image.format = PNG_FORMAT_BGRA;  // little-endian words of 0xAARRGGBB
    const bool written = png_image_write_to_file(&image, path.c_str(), 0, r.pixels.data(), 0, nullptr);
    fmt::print("{}: {} of {} lines, slant {:.1f} ppm, mistune {:.1f} Hz, {}, {} -> {}\n", m.name, r.lines_done, m.height,
               r.slant_ppm, r.mistune_hz, r.from_vis ? "from VIS" : "from sync pulses", sstv_modem::finish_text(*r.finish),
               written ? path.string() : "not written");
    std::fflush(stdout);
    if (!written) status_ = kTool.fail(path.string(), image.message);
  }
  int status() const { return status_; }

 private:
  fs::path folder_;
  int count_ = 0;
  int status_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (tools::Tool::asked_for_help(argc, argv)) return kTool.help();
  const auto o = parse_args(argc, argv);
  if (!o) return kTool.refuse(o.error());
  const auto text = tools::read_input(o->modes);
  if (!text) return kTool.refuse(o->modes, text.error());
  const auto modes = sstv_modem::parse_modes(*text);
  if (!modes) return kTool.refuse(o->modes, modes.error());
  auto wav = wav::WavReader::open(o->input);
  if (!wav) return kTool.refuse(o->input, wav.error());
  const std::uint32_t rate = wav->rate();
  if (auto supported = sstv_modem::check_input_rate(rate); !supported) return kTool.refuse(o->input, supported.error());
  if (auto folder = writable_folder(o->out); !folder) return kTool.refuse(fmt::format("--out {}", o->out), folder.error());

  Saver saver(o->out);
  sstv_modem::SstvDecoder decoder(rate, *modes, saver);
  std::vector<float> block(4096);
  for (;;) {
    const auto n = wav->read(block);
    if (!n) return kTool.fail(o->input, n.error());
    if (*n == 0) break;
    decoder.push(std::span<const float>(block).first(*n));
  }
  // A picture that ends with the file still needs its last sync window: a second of silence.
  std::vector<float> silence(rate, 0.0f);
  decoder.push(silence);
  decoder.interrupt();
  return saver.status();
}
