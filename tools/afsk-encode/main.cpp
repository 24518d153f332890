// afsk-encode [--hf300] [--fx25 N] [--rate HZ] [--amplitude A] [--kiss] [-o OUT.wav] [FILE]
// Encodes frames as the modem would send them in one write: TNC2 text lines
// ("SOURCE>DEST,PATH:info") or a KISS byte stream (parameter frames act as they do on the
// modem), one burst with the default TXDELAY and TXtail, written as 16-bit mono WAV.

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/command_line.hpp"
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
  std::optional<std::string> in;  // nothing: standard input
  std::string out = "modem.wav";
};

// Rates the modem's own receiver reads back.
constexpr tools::Range kRates{afsk_modem::Receiver::kMinRate, afsk_modem::Receiver::kMaxRate, "Hz"};

std::expected<Options, std::string> parse_args(int argc, char** argv) {
  Options o;
  // The entries keep references to the fields of o, which must therefore outlive the table. The
  // limit of 255 for --fx25 is what lets encode narrow the value to one byte without loss.
  const tools::Option options[] = {
      tools::flag("--hf300", [&] { o.mode = &afsk_modem::kHf300; }),
      tools::flag("--kiss", [&] { o.kiss = true; }),
      tools::whole("--fx25", {0, 255}, o.fx25),
      tools::whole("--rate", kRates, o.rate),
      tools::number("--amplitude", {0, 1}, o.amplitude),
      tools::text("-o", o.out),
  };
  if (auto read = tools::read_args(argc, argv, options, tools::once(o.in)); !read) return std::unexpected(read.error());
  return o;
}

int encode(const Options& o) {
  // A missing FILE and "-" both become "-", the name read_input takes for standard input. Errors
  // use source instead, so they name the input in words.
  const std::string in = o.in.value_or("-");
  const std::string source = in == "-" ? "standard input" : in;
  const auto input = tools::read_input(in);
  if (!input) return kTool.refuse(source, input.error());

  using namespace afsk_modem;
  // The record is built around a receiver, but no audio is fed to it here. Its 8000 Hz is its own
  // rate; the samples are made for o.rate, at which the WAV file is written.
  ModemRecord record(Receiver(*o.mode, Effort::normal, 8000), o.rate, transmit_amplitude(o.amplitude),
                     static_cast<std::uint8_t>(o.fx25));
  std::vector<float> samples;
  if (o.kiss) {
    const std::vector<std::uint8_t> bytes(input->begin(), input->end());
    // A stream that yields nothing becomes an empty list, which is refused below together with a
    // text that has no frames.
    samples = encode_write(record, bytes).value_or(std::vector<float>{});
  } else {
    std::vector<std::vector<std::uint8_t>> frames;
    std::istringstream lines(*input);
    std::string line;
    for (int n = 1; std::getline(lines, line); ++n) {
      // getline removes only the line feed. Without this step a file with CRLF ends would carry a
      // carriage return into each frame, and its blank lines would not be empty for the test that
      // follows.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty() || line.starts_with('#')) continue;
      auto frame = tnc2::parse(line);
      // One bad line refuses the whole input, before any output file is made.
      if (!frame) return kTool.refuse(source, fmt::format("line {}: {}", n, frame.error()));
      frames.push_back(std::move(*frame));
    }
    // All frames are passed in one call, because separate calls would not give the single burst
    // that the usage text promises.
    if (!frames.empty()) samples = encode_frames(record, frames);
  }
  // Comes before the writer is created, so an input without frames leaves an existing output file
  // alone.
  if (samples.empty()) return kTool.refuse(source, "no frame to send");

  auto writer = wav::WavWriter::create(o.out, o.rate, {.sync = wav::Sync::none});
  if (!writer) return kTool.refuse(o.out, writer.error());
  auto written = writer->write(std::span<const float>(samples));
  // The file is finished only after a complete write. A write error is carried over into the same
  // result, so one check covers both steps.
  auto finished = written ? writer->finish() : std::unexpected(written.error());
  if (!finished) return kTool.fail(o.out, finished.error());
  fmt::print("{}: {:.2f} s at {} Hz\n", o.out, finished->second, o.rate);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return kTool.run(argc, argv, parse_args, encode); }
