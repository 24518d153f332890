// afsk-decode FILE.wav [--hf300] [--max-effort] [--fx25] [--hex]
// Runs the modem's receive side over a recording in 25 ms blocks, as the modem would hear it,
// and prints every new frame with the time it was heard and how it was decoded.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "afsk_modem/receiver.hpp"
#include "afsk_modem/tnc2.hpp"
#include "wav/wav.hpp"

namespace {

constexpr const char* kUsage =
    "usage: afsk-decode FILE.wav [--hf300] [--max-effort] [--fx25] [--hex]\n"
    "  --hf300       300 baud (1600/1800 Hz) instead of 1200 baud (1200/2200 Hz)\n"
    "  --max-effort  the larger set of demodulators\n"
    "  --fx25        name the Reed-Solomon code and the bytes it corrected for FX.25 frames\n"
    "  --hex         also print each frame's bytes in hexadecimal\n"
    "Each frame: seconds into the file, how it was decoded, the frame in TNC2 text.\n";

// How much an FX.25 frame's line says about its code.
enum class Fx25Detail { summary, code };

std::string kind(const afsk_modem::ReceivedFrame& f, Fx25Detail detail) {
  if (!f.fx25) return f.repaired ? "ax25 repaired" : "ax25";
  if (detail == Fx25Detail::code) return fmt::format("fx25 {} corrected {}", f.fx25->text(), f.corrected);
  return f.corrected > 0 ? "fx25 corrected" : "fx25";
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  for (std::uint8_t b : bytes) out += fmt::format("{}{:02x}", out.empty() ? "" : " ", b);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  const afsk_modem::ModeParams* mode = &afsk_modem::kVhf1200;
  auto effort = afsk_modem::Effort::normal;
  auto fx25_detail = Fx25Detail::summary;
  bool show_hex = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--hf300") mode = &afsk_modem::kHf300;
    else if (a == "--max-effort") effort = afsk_modem::Effort::maximum;
    else if (a == "--fx25") fx25_detail = Fx25Detail::code;
    else if (a == "--hex") show_hex = true;
    else if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (!a.starts_with("--") && path.empty()) path = a;
    else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (path.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  std::ifstream in(path, std::ios::binary);
  if (!in) {
    fmt::print(stderr, "afsk-decode: cannot open {}\n", path);
    return 1;
  }
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto wav = wav::parse(bytes);
  if (!wav) {
    fmt::print(stderr, "afsk-decode: {}: {}\n", path, wav.error());
    return 1;
  }

  afsk_modem::Receiver receiver(*mode, effort, wav->rate);
  const std::size_t block = std::max<std::size_t>(1, wav->rate / 40);
  const std::span<const float> samples(wav->samples);
  for (std::size_t at = 0; at < samples.size(); at += block) {
    const double seconds = static_cast<double>(receiver.sample_clock()) / wav->rate;
    auto result = receiver.process(samples.subspan(at, std::min(block, samples.size() - at)));
    for (const auto& f : result.frames) {
      auto text = afsk_modem::tnc2::format(f.bytes);
      fmt::print("{:.3f}\t{}\t{}\n", seconds, kind(f, fx25_detail), text ? *text : "(not AX.25) " + hex(f.bytes));
      if (show_hex) fmt::print("\t{}\n", hex(f.bytes));
    }
  }
  const auto& c = receiver.counters();
  fmt::print("{} frames decoded ({} repaired, {} FX.25 of which {} corrected), {} FCS errors, {:.1f} s of audio, {} front ends, {} decoders\n",
             c.frames_decoded, c.frames_repaired, c.frames_fx25, c.frames_fx25_corrected, c.fcs_errors,
             static_cast<double>(samples.size()) / wav->rate, receiver.front_ends(), receiver.decoders());
  return 0;
}
