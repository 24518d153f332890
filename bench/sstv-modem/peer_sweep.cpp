// Pictures from an independent transmitter (tests/libs/sstv-modem/peer_encoder.py) through the
// receiver: the mean error of each edge column against the interior on clean audio, and the
// mean error of the whole picture in white noise (measured in a 3 kHz band), averaged over
// several noise seeds.
//   sstv_modem_peer_sweep [MODE ...]   (default: "Robot 36" "PD90" "Martin M1" "Scottie S1")
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "peer_audio.hpp"

namespace {

constexpr int kSeeds = 4;
constexpr double kRatios[] = {20, 15, 10, 5};
constexpr double kRate = 48000;

}  // namespace

int main(int argc, char** argv) {
  using namespace sstv_modem;
  using namespace sstv_modem::testing;
  std::vector<std::string> names(argv + 1, argv + argc);
  if (names.empty()) names = {"Robot 36", "PD90", "Martin M1", "Scottie S1"};
  const auto modes = *parse_modes(modes_text());
  for (const std::string& name : names) {
    const SstvMode m = mode(name);
    const auto picture = test_picture(m.width, m.height);
    const auto clean = peer_sound(name, picture, kRate);
    // An empty sound ends the whole run with status 1, so modes later in the list are not tried.
    if (clean.empty()) return 1;
    // Receives the clean sound over one path and returns the pixels, or an empty vector unless
    // exactly one picture finished and in the mode that was sent. Worker threads call it at the
    // same time: each call has its own receiver and results, and the captured sound and modes are
    // only read.
    auto decode = [&](const Path& path) -> std::vector<std::uint32_t> {
      Heard heard;
      SstvDecoder decoder(kRate, modes, heard);
      receive(decoder, impaired(clean, path), 1024);
      if (heard.finished.size() != 1 || heard.finished[0].mode->name != name) return {};
      return heard.finished[0].pixels;
    };
    const auto w = static_cast<std::size_t>(m.width);
    const auto h = static_cast<std::size_t>(m.height);
    const auto drawn = decode({.rate = kRate});
    // A failed decode has no pixels, so the line count passed with it is 0 instead of the
    // picture's height.
    const auto columns = column_errors(drawn, picture, m.width, drawn.empty() ? 0 : h);
    double interior = 0;
    // Leaves out two columns at each side: a width of 320 averages columns 2 to 317, which is w -
    // 4 = 316 of them.
    for (std::size_t x = 2; x + 2 < w; ++x) interior += columns[x];
    interior /= static_cast<double>(w - 4);
    std::printf("%s, clean: columns 0, 1: %.1f %.1f  interior %.1f  columns %zu, %zu: %.1f %.1f  picture %.2f\n", name.c_str(),
                columns[0], columns[1], interior, w - 2, w - 1, columns[w - 2], columns[w - 1],
                mean_error(drawn, picture, m.width, drawn.empty() ? 0 : h));

    constexpr std::size_t kJobs = std::size(kRatios) * kSeeds;
    // A job whose picture is lost keeps 255, so it raises the mean instead of dropping out of it.
    std::vector<double> errors(kJobs, 255.0);
    std::atomic<std::size_t> next{0};
    auto work = [&] {
      // The atomic counter gives each job to one thread, which writes only that job's slot, so the
      // errors need no lock. Job 6 is ratio 6 / 4 = 1 (15 dB) with seed 6 % 4 + 1 = 3.
      for (std::size_t job; (job = next++) < kJobs;) {
        const auto pixels =
            decode({.rate = kRate, .snr_db = kRatios[job / kSeeds], .seed = static_cast<std::uint32_t>(job % kSeeds + 1)});
        if (!pixels.empty()) errors[job] = mean_error(pixels, picture, m.width, h);
      }
    };
    std::vector<std::thread> threads;
    // hardware_concurrency may return 0 when the count is unknown; one worker still runs then.
    const unsigned count = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    for (unsigned t = 0; t < count; ++t) threads.emplace_back(work);
    for (auto& t : threads) t.join();
    std::printf("%s, mean abs error in noise (mean of %d seeds):", name.c_str(), kSeeds);
    for (std::size_t r = 0; r < std::size(kRatios); ++r) {
      double sum = 0;
      for (int s = 0; s < kSeeds; ++s) sum += errors[r * kSeeds + static_cast<std::size_t>(s)];
      std::printf("  %.0f dB %.1f", kRatios[r], sum / kSeeds);
    }
    std::printf("\n");
  }
  return 0;
}
