// cw-encode "TEXT" [--wpm N] [--spacing-wpm N] [--pitch HZ] [--rate HZ] -o out.wav: writes the
// Morse code of a text as a 16-bit mono WAV file.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/number_arg.hpp"
#include "cw/morse_sender.hpp"
#include "wav/wav.hpp"

namespace {

int usage() {
  std::fputs(
      "usage: cw-encode TEXT [--wpm N] [--spacing-wpm N] [--pitch HZ] [--rate HZ] -o out.wav\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string text;
  std::string out;
  bool have_text = false;
  double wpm = 20;
  double spacing = 0;  // 0: the character speed
  double pitch = 700;
  double rate = 48000;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "-o" && has_value) {
      out = argv[++i];
    } else if (arg == "--wpm" && has_value) {
      if (!tools::number_arg(argv[++i], wpm)) return usage();
    } else if (arg == "--spacing-wpm" && has_value) {
      if (!tools::number_arg(argv[++i], spacing)) return usage();
    } else if (arg == "--pitch" && has_value) {
      if (!tools::number_arg(argv[++i], pitch)) return usage();
    } else if (arg == "--rate" && has_value) {
      if (!tools::number_arg(argv[++i], rate) || rate < 1 || rate > 384000) return usage();
    } else if (!have_text && !(arg.starts_with("-") && arg.size() > 1)) {
      text = arg;
      have_text = true;
    } else {
      return usage();
    }
  }
  if (!have_text || out.empty()) return usage();

  auto sender = cw::MorseSender::with_spacing(text, wpm, spacing > 0 ? spacing : wpm,
                                                      pitch, rate);
  if (!sender) {
    fmt::print(stderr, "cw-encode: {}\n", sender.error());
    return 1;
  }
  auto writer = wav::WavWriter::create(out, static_cast<std::uint32_t>(rate));
  if (!writer) {
    fmt::print(stderr, "cw-encode: {}\n", writer.error());
    return 1;
  }
  std::vector<float> block(4096);
  while (const auto n = sender->read(block)) {
    if (auto written = writer->write(std::span(block).first(*n)); !written) {
      fmt::print(stderr, "cw-encode: {}\n", written.error());
      return 1;
    }
  }
  const auto done = writer->finish();
  if (!done) {
    fmt::print(stderr, "cw-encode: {}\n", done.error());
    return 1;
  }
  fmt::print("{} ({:.2f} s)\n", done->first.string(), done->second);
  return 0;
}
