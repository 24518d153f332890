// afsk-encode [--hf300] [--fx25 N] [--rate HZ] [--amplitude A] [--kiss] [-o OUT.wav] [FILE]
// Encodes frames as the modem would send them in one write: TNC2 text lines
// ("SOURCE>DEST,PATH:info") or a KISS byte stream (parameter frames act as they do on the
// modem), one burst with the default TXDELAY and TXtail, written as 16-bit mono WAV.

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/input_file.hpp"
#include "common/number_arg.hpp"
#include "common/tool.hpp"

#include "afsk_modem/modem_record.hpp"
#include "afsk_modem/tnc2_parse.hpp"
#include "wav/wav.hpp"

namespace {

constexpr tools::Tool kTool{
    "afsk-encode",
    "usage: afsk-encode [--hf300] [--fx25 N] [--rate HZ] [--amplitude A] [--kiss] [-o OUT.wav] [FILE]\n"
    "  --hf300        300 baud (1600/1800 Hz) instead of 1200 baud (1200/2200 Hz)\n"
    "  --fx25 N       FX.25 with up to N check bytes (16, 32 or 64; 0 = plain AX.25, the default)\n"
    "  --rate HZ      sample rate, 8000 to 192000, 48000 by default\n"
    "  --amplitude A  0..1, 0.6 by default\n"
    "  --kiss         FILE is a KISS byte stream rather than TNC2 text lines\n"
    "  -o OUT.wav     the WAV file to write, modem.wav by default\n"
    "FILE (standard input when absent or \"-\") holds the frames; all go out in one burst.\n"};

struct Options {
  const afsk_modem::ModeParams* mode = &afsk_modem::kVhf1200;
  bool kiss = false;
  unsigned fx25 = 0;
  std::uint32_t rate = 48000;
  double amplitude = 0.6;
  std::string in = "-";
  std::string out = "modem.wav";
};

// Rates the modem's own receiver reads back.
constexpr tools::Range kRates{afsk_modem::Receiver::kMinRate, afsk_modem::Receiver::kMaxRate, "Hz"};

std::expected<void, std::string> set_option(Options& o, std::string_view name, std::string_view value) {
  if (name == "-o") {
    o.out = value;
  } else if (name == "--amplitude") {
    const auto amplitude = tools::number_arg(name, value, {0, 1});
    if (!amplitude) return std::unexpected(amplitude.error());
    o.amplitude = *amplitude;
  } else if (name == "--fx25") {
    const auto bytes = tools::whole_arg(name, value, {0, 255});
    if (!bytes) return std::unexpected(bytes.error());
    o.fx25 = static_cast<unsigned>(*bytes);
  } else {
    const auto rate = tools::whole_arg(name, value, kRates);
    if (!rate) return std::unexpected(rate.error());
    o.rate = static_cast<std::uint32_t>(*rate);
  }
  return {};
}

std::expected<Options, std::string> parse_args(int argc, char** argv) {
  Options o;
  bool have_in = false;
  tools::Args args(argc, argv);
  while (const auto a = args.next()) {
    if (*a == "--hf300") {
      o.mode = &afsk_modem::kHf300;
    } else if (*a == "--kiss") {
      o.kiss = true;
    } else if (*a == "--fx25" || *a == "--rate" || *a == "--amplitude" || *a == "-o") {
      const auto value = args.value_of(*a);
      if (!value) return std::unexpected(value.error());
      if (auto set = set_option(o, *a, *value); !set) return std::unexpected(set.error());
    } else if ((*a == "-" || !a->starts_with("-")) && !have_in) {
      o.in = *a;
      have_in = true;
    } else {
      return std::unexpected(tools::unexpected_argument(*a));
    }
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  if (tools::Tool::asked_for_help(argc, argv)) return kTool.help();
  const auto o = parse_args(argc, argv);
  if (!o) return kTool.refuse(o.error());
  const std::string source = o->in == "-" ? "standard input" : o->in;
  const auto input = tools::read_input(o->in);
  if (!input) return kTool.refuse(source, input.error());

  using namespace afsk_modem;
  ModemRecord record(Receiver(*o->mode, Effort::normal, 8000), o->rate, transmit_amplitude(o->amplitude),
                     static_cast<std::uint8_t>(o->fx25));
  std::vector<float> samples;
  if (o->kiss) {
    const std::vector<std::uint8_t> bytes(input->begin(), input->end());
    samples = encode_write(record, bytes).value_or(std::vector<float>{});
  } else {
    std::vector<std::vector<std::uint8_t>> frames;
    std::istringstream lines(*input);
    std::string line;
    for (int n = 1; std::getline(lines, line); ++n) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty() || line.starts_with('#')) continue;
      auto frame = tnc2::parse(line);
      if (!frame) return kTool.refuse(source, fmt::format("line {}: {}", n, frame.error()));
      frames.push_back(std::move(*frame));
    }
    if (!frames.empty()) samples = encode_frames(record, frames);
  }
  if (samples.empty()) return kTool.refuse(source, "no frame to send");

  auto writer = wav::WavWriter::create(o->out, o->rate, {.sync = wav::Sync::none});
  if (!writer) return kTool.refuse(o->out, writer.error());
  auto written = writer->write(std::span<const float>(samples));
  auto finished = written ? writer->finish() : std::unexpected(written.error());
  if (!finished) return kTool.fail(o->out, finished.error());
  fmt::print("{}: {:.2f} s at {} Hz\n", o->out, finished->second, o->rate);
  return 0;
}
