// afsk-encode [--hf300] [--fx25 N] [--rate HZ] [--amplitude A] [--kiss] [-o OUT.wav] [FILE]
// Encodes frames as the modem would send them in one write: TNC2 text lines
// ("SOURCE>DEST,PATH:info") or a KISS byte stream (parameter frames act as they do on the
// modem), one burst with the default TXDELAY and TXtail, written as 16-bit mono WAV.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/number_arg.hpp"

#include "afsk_modem/modem_record.hpp"
#include "afsk_modem/tnc2_parse.hpp"
#include "wav/wav.hpp"

namespace {

constexpr const char* kUsage =
    "usage: afsk-encode [--hf300] [--fx25 N] [--rate HZ] [--amplitude A] [--kiss] [-o OUT.wav] [FILE]\n"
    "  --hf300        300 baud (1600/1800 Hz) instead of 1200 baud (1200/2200 Hz)\n"
    "  --fx25 N       FX.25 with up to N check bytes (16, 32 or 64; 0 = plain AX.25, the default)\n"
    "  --rate HZ      sample rate, 48000 by default\n"
    "  --amplitude A  0..1, 0.6 by default\n"
    "  --kiss         FILE is a KISS byte stream rather than TNC2 text lines\n"
    "  -o OUT.wav     the WAV file to write, modem.wav by default\n"
    "FILE (standard input when absent or \"-\") holds the frames; all go out in one burst.\n";

struct Options {
  const afsk_modem::ModeParams* mode = &afsk_modem::kVhf1200;
  bool kiss = false;
  unsigned fx25 = 0;
  unsigned long rate = 48000;
  double amplitude = 0.6;
  std::string in = "-";
  std::string out = "modem.wav";
};

// A whole number from `lo` to `hi`.
bool whole(const char* text, double lo, double hi, double& value) {
  return tools::number_arg(text, value) && value >= lo && value <= hi && value == static_cast<unsigned long>(value);
}

bool parse_args(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    const bool has_value = i + 1 < argc;
    double v = 0;
    if (a == "--hf300") o.mode = &afsk_modem::kHf300;
    else if (a == "--kiss") o.kiss = true;
    else if (a == "--fx25" && has_value && whole(argv[++i], 0, 255, v)) o.fx25 = static_cast<unsigned>(v);
    else if (a == "--rate" && has_value && whole(argv[++i], 1000, 384000, v)) o.rate = static_cast<unsigned long>(v);
    else if (a == "--amplitude" && has_value && tools::number_arg(argv[++i], v)) o.amplitude = v;
    else if (a == "-o" && has_value) o.out = argv[++i];
    else if ((a == "-" || !a.starts_with("-")) && o.in == "-") o.in = a;
    else return false;
  }
  return true;
}

std::string read_all(const std::string& path) {
  if (path == "-") return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "-h" || std::string_view(argv[i]) == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
  if (!parse_args(argc, argv, o)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string input = read_all(o.in);

  using namespace afsk_modem;
  ModemRecord record(Receiver(*o.mode, Effort::normal, 8000), static_cast<std::uint32_t>(o.rate),
                     transmit_amplitude(o.amplitude), static_cast<std::uint8_t>(o.fx25));
  std::vector<float> samples;
  if (o.kiss) {
    const std::vector<std::uint8_t> bytes(input.begin(), input.end());
    samples = encode_write(record, bytes).value_or(std::vector<float>{});
  } else {
    std::vector<std::vector<std::uint8_t>> frames;
    std::istringstream lines(input);
    std::string line;
    for (int n = 1; std::getline(lines, line); ++n) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty() || line.starts_with('#')) continue;
      auto frame = tnc2::parse(line);
      if (!frame) {
        fmt::print(stderr, "afsk-encode: line {}: {}\n", n, frame.error());
        return 1;
      }
      frames.push_back(std::move(*frame));
    }
    if (!frames.empty()) samples = encode_frames(record, frames);
  }
  if (samples.empty()) {
    fmt::print(stderr, "afsk-encode: no frame to send\n");
    return 1;
  }

  auto writer = wav::WavWriter::create(o.out, static_cast<std::uint32_t>(o.rate), {.sync = wav::Sync::none});
  if (!writer) {
    fmt::print(stderr, "afsk-encode: could not write {}: {}\n", o.out, writer.error());
    return 1;
  }
  auto written = writer->write(std::span<const float>(samples));
  auto finished = written ? writer->finish() : std::unexpected(written.error());
  if (!finished) {
    fmt::print(stderr, "afsk-encode: could not write {}: {}\n", o.out, finished.error());
    return 1;
  }
  fmt::print("{}: {:.2f} s at {} Hz\n", o.out, finished->second, o.rate);
  return 0;
}
