// cw-decode in.wav [--min-hz HZ] [--max-hz HZ]: reads the Morse code in a WAV file and prints
// the text, then the pitch and speed it was read at.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/number_arg.hpp"
#include "common/tool.hpp"
#include "cw/decoder.hpp"
#include "wav/wav.hpp"

namespace {

using cw::CwDecoder;

constexpr tools::Tool kTool{"cw-decode",
                            "usage: cw-decode in.wav [--min-hz HZ] [--max-hz HZ]\n"
                            "  --min-hz HZ  lowest pitch searched, 300 by default\n"
                            "  --max-hz HZ  highest pitch searched, 2500 by default\n"
                            "Prints the text, then the pitch and speed it was read at.\n"};

constexpr tools::Range kPitches{CwDecoder::kLowestHz, CwDecoder::kCutoffHz, "Hz"};

struct Options {
  std::string path;
  double min_hz = 300;
  double max_hz = 2500;
};

std::expected<Options, std::string> parse_args(int argc, char** argv) {
  Options o;
  tools::Args args(argc, argv);
  while (const auto a = args.next()) {
    if (*a == "--min-hz" || *a == "--max-hz") {
      const auto value = args.value_of(*a);
      if (!value) return std::unexpected(value.error());
      const auto hz = tools::number_arg(*a, *value, kPitches);
      if (!hz) return std::unexpected(hz.error());
      (*a == "--min-hz" ? o.min_hz : o.max_hz) = *hz;
    } else if (o.path.empty() && !a->starts_with("-")) {
      o.path = *a;
    } else {
      return std::unexpected(tools::unexpected_argument(*a));
    }
  }
  if (o.path.empty()) return std::unexpected(tools::missing("the WAV file"));
  if (!(o.min_hz < o.max_hz)) return std::unexpected(fmt::format("--min-hz {} is not below --max-hz {}", o.min_hz, o.max_hz));
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  if (tools::Tool::asked_for_help(argc, argv)) return kTool.help();
  const auto o = parse_args(argc, argv);
  if (!o) return kTool.refuse(o.error());
  auto wav = wav::WavReader::open(o->path);
  if (!wav) return kTool.refuse(o->path, wav.error());
  if (auto supported = sstv_modem::check_input_rate(wav->rate()); !supported) return kTool.refuse(o->path, supported.error());

  auto decoder = CwDecoder::with_range(wav->rate(), o->min_hz, o->max_hz);
  // Blocks of about 20 ms, as a sound input delivers them.
  std::vector<float> block(std::max<std::size_t>(1, wav->rate() / 50));
  for (;;) {
    const auto n = wav->read(block);
    if (!n) return kTool.fail(o->path, n.error());
    if (*n == 0) break;
    decoder.push(std::span<const float>(block).first(*n));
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
