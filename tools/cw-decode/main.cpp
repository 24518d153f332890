// cw-decode in.wav [--min-hz HZ] [--max-hz HZ]: reads the Morse code in a WAV file and prints
// the text, then the pitch and speed it was read at.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/number_arg.hpp"
#include "cw/decoder.hpp"
#include "wav/wav.hpp"

namespace {

int usage() {
  std::fputs("usage: cw-decode in.wav [--min-hz HZ] [--max-hz HZ]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  double min_hz = 300;
  double max_hz = 2500;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if ((arg == "--min-hz" || arg == "--max-hz") && i + 1 < argc) {
      if (!tools::number_arg(argv[++i], arg == "--min-hz" ? min_hz : max_hz)) return usage();
    } else if (path.empty() && !arg.starts_with("-")) {
      path = arg;
    } else {
      return usage();
    }
  }
  if (path.empty()) return usage();

  std::ifstream file(path, std::ios::binary);
  if (!file) {
    fmt::print(stderr, "cw-decode: cannot open {}\n", path);
    return 1;
  }
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
  auto wav = wav::parse(bytes);
  if (!wav) {
    fmt::print(stderr, "cw-decode: {}: {}\n", path, wav.error());
    return 1;
  }

  auto decoder = cw::CwDecoder::with_range(wav->rate, min_hz, max_hz);
  // Blocks of about 20 ms, as a sound input delivers them.
  const std::size_t block = std::max<std::size_t>(1, wav->rate / 50);
  const std::span<const float> samples = wav->samples;
  for (std::size_t at = 0; at < samples.size(); at += block) {
    decoder.push(samples.subspan(at, std::min(block, samples.size() - at)));
  }
  const std::string text = decoder.finish();
  fmt::print("{}\n", text);
  if (const auto pitch = decoder.pitch()) {
    fmt::print("pitch {:.1f} Hz, {:.1f} WPM\n", *pitch, decoder.wpm().value_or(0));
  } else {
    fmt::print("no keyed tone found\n");
  }
  return 0;
}
