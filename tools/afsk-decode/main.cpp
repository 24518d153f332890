// afsk-decode FILE.wav [--hf300] [--max-effort] [--fx25] [--hex]
// Runs the modem's receive side over a recording in 25 ms blocks, as the modem would hear it,
// and prints every new frame with the time it was heard and how it was decoded. The file is
// read block by block, so its length is not bounded by memory.

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "afsk_modem/receiver.hpp"
#include "afsk_modem/tnc2.hpp"
#include "common/command_line.hpp"
#include "common/tool.hpp"
#include "common/wav_files.hpp"

namespace {

constexpr tools::Tool kTool{
    "afsk-decode",
    "usage: afsk-decode FILE.wav [--hf300] [--max-effort] [--fx25] [--hex]\n"
    "  --hf300       300 baud (1600/1800 Hz) instead of 1200 baud (1200/2200 Hz)\n"
    "  --max-effort  the larger set of demodulators\n"
    "  --fx25        name the Reed-Solomon code and the bytes it corrected for FX.25 frames\n"
    "  --hex         also print each frame's bytes in hexadecimal\n"
    "Each frame: seconds into the file, how it was decoded, the frame in TNC2 text.\n"};

// How much an FX.25 frame's line says about its code.
enum class Fx25Detail { summary, code };

struct Options {
  std::string path;
  // Points at one of the modem library's own mode constants, so Options does not own it and
  // copying Options is harmless.
  const afsk_modem::ModeParams* mode = &afsk_modem::kVhf1200;
  afsk_modem::Effort effort = afsk_modem::Effort::normal;
  Fx25Detail fx25_detail = Fx25Detail::summary;
  bool show_hex = false;
};

std::expected<Options, std::string> parse_args(int argc, char** argv) {
  Options o;
  // Each entry writes straight into o while read_args runs, so o has to be declared before the
  // table and outlive it. Repeating a flag merely sets the same value again.
  const tools::Option options[] = {
      tools::flag("--hf300", [&] { o.mode = &afsk_modem::kHf300; }),
      tools::flag("--max-effort", [&] { o.effort = afsk_modem::Effort::maximum; }),
      tools::flag("--fx25", [&] { o.fx25_detail = Fx25Detail::code; }),
      tools::flag("--hex", [&] { o.show_hex = true; }),
  };
  if (auto read = tools::read_args(argc, argv, options, tools::file(o.path)); !read)
    return std::unexpected(read.error());
  // read_args accepts a command line without any file, so a path that is still empty is caught
  // here.
  if (o.path.empty()) return std::unexpected(tools::missing("the WAV file"));
  return o;
}

// An FX.25 frame is told by its code, and the repaired mark is used only for plain AX.25. With the
// code asked for, the number of corrected bytes is printed even when it is 0; without it,
// "corrected" appears only above 0.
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

int decode(const Options& o) {
  // The receiver's own rule checks the sample rate on opening, before a Receiver is built with it.
  // The error here is already the exit status and is returned as it is.
  auto wav = tools::WavInput::open(kTool, o.path, afsk_modem::Receiver::check_rate);
  if (!wav) return wav.error();
  const std::uint32_t rate = wav->rate();

  afsk_modem::Receiver receiver(*o.mode, o.effort, rate);
  std::uint64_t heard = 0;
  // A fortieth of a second is 25 ms: 1200 samples at 48000 Hz, and 1102 at 44100 Hz, where the
  // division rounds down. The lower limit of 1 keeps the block size from becoming 0.
  const int read = wav->read_all(std::max<std::size_t>(1, rate / 40), [&](std::span<const float> block) {
    // Taken before process consumes the block, so all frames of a block carry the time at which it
    // starts. At 48000 Hz the third block begins at 2400 samples and prints 0.050.
    const double seconds = static_cast<double>(receiver.sample_clock()) / rate;
    auto result = receiver.process(block);
    for (const auto& f : result.frames) {
      auto text = afsk_modem::tnc2::format(f.bytes);
      // Bytes that cannot be written as TNC2 text still get their line, in hexadecimal behind a
      // mark. With --hex they are then printed a second time.
      fmt::print("{:.3f}\t{}\t{}\n", seconds, kind(f, o.fx25_detail), text ? *text : "(not AX.25) " + hex(f.bytes));
      if (o.show_hex) fmt::print("\t{}\n", hex(f.bytes));
    }
    heard += block.size();
  });
  // After a read fault the summary is left out, but the frames found until then have been printed
  // already.
  if (read != 0) return read;
  const auto& c = receiver.counters();
  fmt::print("{} frames decoded ({} repaired, {} FX.25 of which {} corrected), {} FCS errors, {:.1f} s of audio, {} front ends, {} decoders\n",
             c.frames_decoded, c.frames_repaired, c.frames_fx25, c.frames_fx25_corrected, c.fcs_errors,
             static_cast<double>(heard) / rate, receiver.front_ends(), receiver.decoders());
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return kTool.run(argc, argv, parse_args, decode); }
