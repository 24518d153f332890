// sstv-decode in.wav --modes modes.json --out DIR
// Receives the SSTV pictures of a WAV file, writes each as a PNG and prints what it found.
#include <png.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "sstv_modem/decoder.hpp"
#include "sstv_modem/mode.hpp"
#include "wav/wav.hpp"

namespace {

namespace fs = std::filesystem;

int fail(const std::string& text) {
  std::fprintf(stderr, "sstv-decode: %s\n", text.c_str());
  return 1;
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
    bool written = png_image_write_to_file(&image, path.c_str(), 0, r.pixels.data(), 0, nullptr);
    std::printf("%s: %zu of %lld lines, slant %.1f ppm, mistune %.1f Hz, %s, %s -> %s\n", m.name.c_str(), r.lines_done,
                static_cast<long long>(m.height), r.slant_ppm, r.mistune_hz, r.from_vis ? "from VIS" : "from sync pulses",
                std::string(sstv_modem::finish_text(*r.finish)).c_str(), written ? path.c_str() : image.message);
    std::fflush(stdout);
  }

 private:
  fs::path folder_;
  int count_ = 0;
};

std::expected<std::string, std::string> read_text(const fs::path& path) {
  std::ifstream in(path);
  if (!in) return std::unexpected(fmt::format("cannot read {}", path.string()));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

int usage() {
  std::fputs("usage: sstv-decode in.wav --modes modes.json --out DIR\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string input, modes_path, out;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--modes" && i + 1 < argc) modes_path = argv[++i];
    else if (arg == "--out" && i + 1 < argc) out = argv[++i];
    else if (!arg.starts_with("-") && input.empty()) input = arg;
    else return usage();
  }
  if (input.empty() || modes_path.empty() || out.empty()) return usage();
  auto text = read_text(modes_path);
  if (!text) return fail(text.error());
  auto modes = sstv_modem::parse_modes(*text);
  if (!modes) return fail(modes.error());
  std::ifstream wav_file(input, std::ios::binary);
  if (!wav_file) return fail(fmt::format("cannot read {}", input));
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(wav_file), {}};
  auto wav = wav::parse(bytes);
  if (!wav) return fail(fmt::format("{}: {}", input, wav.error()));
  std::error_code error;
  fs::create_directories(out, error);
  if (error) return fail(fmt::format("{}: {}", out, error.message()));

  Saver saver(out);
  sstv_modem::SstvDecoder decoder(wav->rate, *modes, saver);
  std::span<const float> samples(wav->samples);
  for (std::size_t at = 0; at < samples.size(); at += 4096) decoder.push(samples.subspan(at, std::min<std::size_t>(4096, samples.size() - at)));
  // A picture that ends with the file still needs its last sync window: a second of silence.
  std::vector<float> silence(wav->rate, 0.0f);
  decoder.push(silence);
  decoder.interrupt();
  return 0;
}
