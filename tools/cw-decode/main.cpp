// cw-decode in.wav [--min-hz HZ] [--max-hz HZ]: reads the Morse code in a WAV file and prints
// the text, then the pitch and speed it was read at.

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "common/command_line.hpp"
#include "common/number_arg.hpp"
#include "common/tool.hpp"
#include "common/wav_files.hpp"
#include "cw/decoder.hpp"

namespace {

using cw::CwDecoder;

constexpr tools::Tool kTool{"cw-decode",
                            "usage: cw-decode in.wav [--min-hz HZ] [--max-hz HZ]\n"
                            "  --min-hz HZ  lowest pitch searched, 300 by default\n"
                            "  --max-hz HZ  highest pitch searched, 2500 by default\n"
                            "Prints the text, then the pitch and speed it was read at.\n"};

// Bounds each option by itself; that the two are in order is checked in parse_args.
constexpr tools::Range kPitches{CwDecoder::kLowestHz, CwDecoder::kCutoffHz, "Hz"};

// The defaults stand when an option is left out. The help text in kTool repeats them as plain
// text, so change both together.
struct Options {
  std::string path;
  double min_hz = 300;
  double max_hz = 2500;
};

std::expected<Options, std::string> parse_args(int argc, char** argv) {
  Options o;
  const tools::Option options[] = {tools::number("--min-hz", kPitches, o.min_hz),
                                   tools::number("--max-hz", kPitches, o.max_hz)};
  if (auto read = tools::read_args(argc, argv, options, tools::file(o.path)); !read)
    return std::unexpected(read.error());
  if (o.path.empty()) return std::unexpected(tools::missing("the WAV file"));
  // The defaults take part: --max-hz 250 alone is refused, because 250 lies below the default
  // lowest pitch of 300. Equal bounds are refused too.
  if (!(o.min_hz < o.max_hz)) return std::unexpected(fmt::format("--min-hz {} is not below --max-hz {}", o.min_hz, o.max_hz));
  return o;
}

int decode(const Options& o) {
  auto wav = tools::WavInput::open(kTool, o.path, sstv_modem::check_input_rate);
  if (!wav) return wav.error();

  // The decoder is built for the file's own sample rate, so the file has to be open first. At
  // 48000 Hz the blocks below hold 960 samples.
  auto decoder = CwDecoder::with_range(wav->rate(), o.min_hz, o.max_hz);
  // Blocks of about 20 ms, as a sound input delivers them.
  const int read = wav->read_all(std::max<std::size_t>(1, wav->rate() / 50),
                                 [&](std::span<const float> block) { decoder.push(block); });
  // read_all has already reported the fault, and the text decoded up to it is not printed.
  if (read != 0) return read;
  const std::string text = decoder.finish();
  fmt::print("{}\n", text);
  if (const auto pitch = decoder.pitch()) {
    // A pitch without a known speed shows as 0.0 WPM. Finding no tone at all is an answer, not a
    // fault, so the status stays 0.
    fmt::print("pitch {:.1f} Hz, {:.1f} WPM\n", *pitch, decoder.wpm().value_or(0));
  } else {
    fmt::print("no keyed tone found\n");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return kTool.run(argc, argv, parse_args, decode); }
