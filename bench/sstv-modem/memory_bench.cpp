// Peak memory of receiving the largest common picture, PD290 at 48000 Hz: the sound is made
// block by block as it is received, so the process holds only the receiver and the encoder.
#include <sys/resource.h>

#include <cstdio>
#include <vector>

#include "round_trip.hpp"

namespace {

long peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main() {
  using namespace sstv_modem;
  using namespace sstv_modem::testing;
  const SstvMode m = mode("PD290");
  const auto modes = *parse_modes(modes_text());
  auto encoder = SstvEncoder::create(m, test_picture(m.width, m.height), 48000);
  const long before = peak_kib();
  Heard heard;
  SstvDecoder decoder(48000, modes, heard);
  std::vector<float> block(1024);
  double seconds = 0;
  while (auto n = encoder->read(block)) {
    decoder.push(std::span<const float>(block.data(), *n));
    seconds += static_cast<double>(*n) / 48000;
  }
  std::vector<float> silence(48000, 0.0f);
  decoder.push(silence);
  decoder.interrupt();
  const long after = peak_kib();
  const Reception* done = heard.finished.empty() ? nullptr : &heard.finished.front();
  std::printf("PD290: %.1f s of audio, %zu lines, %s\n", seconds, done ? done->lines_done : 0,
              done ? std::string(finish_text(*done->finish)).c_str() : "no picture");
  std::printf("peak resident memory: %.1f MiB (%.1f MiB before the receiver was made)\n", after / 1024.0, before / 1024.0);
  std::printf("frequency track at its largest: %zu samples\n", decoder.signal().capacity());
  return done && done->lines_done == static_cast<std::size_t>(m.height) ? 0 : 1;
}
