// The lowest signal-to-noise ratio (white noise, measured in a 3 kHz band) at which a round
// trip still gives a mean absolute pixel error under 10 of 255, for every one of several noise
// seeds and at every ratio above it.
//   sstv_modem_snr_sweep [MODE ...]   (default: "Martin M1" "Robot 36")
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "round_trip.hpp"

namespace {

constexpr int kSeeds = 3;
constexpr double kHighest = 30, kLowest = 0, kStep = 0.5;

}  // namespace

int main(int argc, char** argv) {
  using namespace sstv_modem;
  using namespace sstv_modem::testing;
  std::vector<std::string> names(argv + 1, argv + argc);
  if (names.empty()) names = {"Martin M1", "Robot 36"};
  const auto modes = *parse_modes(modes_text());
  for (const std::string& name : names) {
    const SstvMode m = mode(name);
    const auto picture = test_picture(m.width, m.height);
    std::vector<double> ratios;
    for (double snr = kHighest; snr >= kLowest - 1e-9; snr -= kStep) ratios.push_back(snr);
    std::vector<double> worst(ratios.size(), 0.0);
    std::atomic<std::size_t> next{0};
    auto work = [&] {
      for (std::size_t job; (job = next++) < ratios.size() * kSeeds;) {
        std::size_t r = job / kSeeds;
        Path path{.rate = 48000, .snr_db = ratios[r], .seed = static_cast<std::uint32_t>(job % kSeeds + 1)};
        Heard heard;
        SstvDecoder decoder(48000, modes, heard);
        receive(decoder, sound(m, picture, path), 1024);
        double error = 255;
        if (heard.finished.size() == 1 && heard.finished[0].mode->name == name)
          error = mean_error(heard.finished[0].pixels, picture, m.width, static_cast<std::size_t>(m.height));
        // Each ratio's slot is written by its own seeds only; the largest error counts.
        double seen = worst[r];
        while (error > seen && !std::atomic_ref<double>(worst[r]).compare_exchange_weak(seen, error)) {
        }
      }
    };
    std::vector<std::thread> threads;
    unsigned count = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    for (unsigned t = 0; t < count; ++t) threads.emplace_back(work);
    for (auto& t : threads) t.join();
    double lowest = NAN;
    std::printf("%s, worst of %d seeds:\n", name.c_str(), kSeeds);
    for (std::size_t r = 0; r < ratios.size(); ++r) {
      std::printf("  %5.1f dB  mean abs error %6.2f\n", ratios[r], worst[r]);
      if (worst[r] >= 10) break;
      lowest = ratios[r];
    }
    std::printf("%s: lowest SNR in 3 kHz with error under 10/255: %.1f dB\n", name.c_str(), lowest);
  }
  return 0;
}
