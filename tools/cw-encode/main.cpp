// cw-encode "TEXT" [--wpm N] [--spacing-wpm N] [--pitch HZ] [--rate HZ] -o out.wav: writes the
// Morse code of a text as a 16-bit mono WAV file.

#include <cmath>
#include <string>

#include <fmt/format.h>

#include "common/command_line.hpp"
#include "common/number_arg.hpp"
#include "common/tool.hpp"
#include "common/wav_files.hpp"
#include "cw/decoder.hpp"
#include "cw/morse_sender.hpp"

namespace {

constexpr tools::Tool kTool{
    "cw-encode",
    "usage: cw-encode TEXT [--wpm N] [--spacing-wpm N] [--pitch HZ] [--rate HZ] -o out.wav\n"
    "  --wpm N          character speed, 5 to 60 words per minute, 20 by default\n"
    "  --spacing-wpm N  overall (Farnsworth) speed, 2 up to the character speed, the same by default\n"
    "  --pitch HZ       tone, 100 to 2800, 700 by default\n"
    "  --rate HZ        sample rate, 8000 to 192000, 48000 by default\n"
    "  -o out.wav       the WAV file to write\n"
    "Characters without a Morse code are left out; \"<SK>\"-style brackets send a prosign.\n"};

// What the Morse receiver can read back.
constexpr tools::Range kPitches{cw::CwDecoder::kLowestHz, cw::CwDecoder::kCutoffHz, "Hz"};
constexpr tools::Range kRates{sstv_modem::kMinInputRate, sstv_modem::kMaxInputRate, "Hz"};
constexpr tools::Range kSpeeds{cw::MorseSender::kSlowestWpm, cw::MorseSender::kFastestWpm, "WPM"};
// Any number: the sender names an overall speed it refuses in its own words.
constexpr tools::Range kSpacings{-HUGE_VAL, HUGE_VAL};

struct Options {
  std::optional<std::string> text;
  std::string out;
  double wpm = 20;
  double spacing = 0;  // 0: the character speed
  double pitch = 700;
  std::uint32_t rate = 48000;
};

std::expected<Options, std::string> parse_args(int argc, char** argv) {
  Options o;
  const tools::Option options[] = {
      tools::text("-o", o.out),
      tools::number("--wpm", kSpeeds, o.wpm),
      tools::number("--spacing-wpm", kSpacings, o.spacing),
      tools::number("--pitch", kPitches, o.pitch),
      tools::whole("--rate", kRates, o.rate),
  };
  if (auto read = tools::read_args(argc, argv, options, tools::once(o.text)); !read)
    return std::unexpected(read.error());
  if (!o.text) return std::unexpected(tools::missing("the text"));
  if (o.out.empty()) return std::unexpected(tools::missing("-o out.wav"));
  return o;
}

int encode(const Options& o) {
  const std::string& text = *o.text;
  auto sender = cw::MorseSender::with_spacing(text, o.wpm, o.spacing > 0 ? o.spacing : o.wpm, o.pitch, o.rate);
  if (!sender) return kTool.refuse(sender.error());
  // A file of silence helps nobody: say why there is nothing to send.
  if (sender->elements().empty()) {
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) return kTool.refuse("the text is empty");
    return kTool.refuse(fmt::format("no character of \"{}\" has a Morse code", text));
  }
  const auto seconds =
      tools::write_wav(kTool, o.out, o.rate, [&](std::span<float> block) { return sender->read(block); });
  if (!seconds) return seconds.error();
  fmt::print("{} ({:.2f} s)\n", o.out, *seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return kTool.run(argc, argv, parse_args, encode); }
