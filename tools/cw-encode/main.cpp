// cw-encode "TEXT" [--wpm N] [--spacing-wpm N] [--pitch HZ] [--rate HZ] -o out.wav: writes the
// Morse code of a text as a 16-bit mono WAV file.

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/number_arg.hpp"
#include "common/tool.hpp"
#include "cw/decoder.hpp"
#include "cw/morse_sender.hpp"
#include "wav/wav.hpp"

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
// Any number: the sender names a speed it refuses in its own words.
constexpr tools::Range kSpeeds{-HUGE_VAL, HUGE_VAL};

struct Options {
  std::string text;
  bool have_text = false;
  std::string out;
  double wpm = 20;
  double spacing = 0;  // 0: the character speed
  double pitch = 700;
  std::uint32_t rate = 48000;
};

std::expected<void, std::string> set_option(Options& o, std::string_view name, std::string_view value) {
  if (name == "-o") {
    o.out = value;
    return {};
  }
  if (name == "--rate") {
    const auto rate = tools::whole_arg(name, value, kRates);
    if (!rate) return std::unexpected(rate.error());
    o.rate = static_cast<std::uint32_t>(*rate);
    return {};
  }
  const auto number = tools::number_arg(name, value, name == "--pitch" ? kPitches : kSpeeds);
  if (!number) return std::unexpected(number.error());
  (name == "--pitch" ? o.pitch : name == "--wpm" ? o.wpm : o.spacing) = *number;
  return {};
}

std::expected<Options, std::string> parse_args(int argc, char** argv) {
  Options o;
  tools::Args args(argc, argv);
  while (const auto a = args.next()) {
    if (*a == "-o" || *a == "--wpm" || *a == "--spacing-wpm" || *a == "--pitch" || *a == "--rate") {
      const auto value = args.value_of(*a);
      if (!value) return std::unexpected(value.error());
      if (auto set = set_option(o, *a, *value); !set) return std::unexpected(set.error());
    } else if (!o.have_text && !(a->starts_with("-") && a->size() > 1)) {
      o.text = *a;
      o.have_text = true;
    } else {
      return std::unexpected(tools::unexpected_argument(*a));
    }
  }
  if (!o.have_text) return std::unexpected(tools::missing("the text"));
  if (o.out.empty()) return std::unexpected(tools::missing("-o out.wav"));
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  if (tools::Tool::asked_for_help(argc, argv)) return kTool.help();
  const auto o = parse_args(argc, argv);
  if (!o) return kTool.refuse(o.error());

  auto sender = cw::MorseSender::with_spacing(o->text, o->wpm, o->spacing > 0 ? o->spacing : o->wpm, o->pitch, o->rate);
  if (!sender) return kTool.refuse(sender.error());
  // A file of silence helps nobody: say why there is nothing to send.
  if (sender->elements().empty()) {
    if (o->text.find_first_not_of(" \t\r\n") == std::string::npos) return kTool.refuse("the text is empty");
    return kTool.refuse(fmt::format("no character of \"{}\" has a Morse code", o->text));
  }
  auto writer = wav::WavWriter::create(o->out, o->rate);
  if (!writer) return kTool.refuse(o->out, writer.error());
  std::vector<float> block(4096);
  while (const auto n = sender->read(block)) {
    if (auto written = writer->write(std::span(block).first(*n)); !written) return kTool.fail(o->out, written.error());
  }
  const auto done = writer->finish();
  if (!done) return kTool.fail(o->out, done.error());
  fmt::print("{} ({:.2f} s)\n", done->first.string(), done->second);
  return 0;
}
