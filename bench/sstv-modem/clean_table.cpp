// Clean pictures from an independent transmitter (tests/libs/sstv-modem/peer_encoder.py) through
// the receiver, for every mode of web/modes.json at 44.1 and 48 kHz: the mean absolute error of
// the whole picture (0 .. 255, red, green and blue) after the shift of at most two columns and
// one line that fits best, and the same per colour. Two pictures: the tests' smooth gradients
// under 32-pixel blocks, and the same with a grey texture of single pixels over it, the fine
// detail of a photograph that smoothing loses.
//   sstv_modem_clean_table [MODE ...]   (default: every mode)
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "peer_audio.hpp"

namespace {

constexpr double kRates[] = {44100, 48000};
constexpr int kColumns = 2, kLines = 1;

using Errors = std::array<double, 4>;  // red, green, blue, all

// The error of `drawn` against `sent` moved by (dx, dy), over the part both cover.
Errors shifted_error(const std::vector<std::uint32_t>& drawn, const std::vector<std::uint32_t>& sent, int width, int height,
                     int dx, int dy) {
  Errors sums{};
  double n = 0;
  for (int y = std::max(0, -dy); y < std::min(height, height - dy); ++y)
    for (int x = std::max(0, -dx); x < std::min(width, width - dx); ++x) {
      const std::uint32_t a = drawn[static_cast<std::size_t>(y * width + x)];
      const std::uint32_t b = sent[static_cast<std::size_t>((y + dy) * width + x + dx)];
      for (int c = 0; c < 3; ++c) sums[static_cast<std::size_t>(c)] += std::abs(int((a >> (16 - 8 * c)) & 0xFF) - int((b >> (16 - 8 * c)) & 0xFF));
      n += 1;
    }
  for (int c = 0; c < 3; ++c) sums[static_cast<std::size_t>(c)] /= n;
  sums[3] = (sums[0] + sums[1] + sums[2]) / 3;
  return sums;
}

Errors best_error(const std::vector<std::uint32_t>& drawn, const std::vector<std::uint32_t>& sent, int width, int height) {
  Errors best{255, 255, 255, 255};
  if (drawn.size() != sent.size()) return best;
  for (int dy = -kLines; dy <= kLines; ++dy)
    for (int dx = -kColumns; dx <= kColumns; ++dx) {
      const Errors e = shifted_error(drawn, sent, width, height, dx, dy);
      if (e[3] < best[3]) best = e;
    }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace sstv_modem;
  using namespace sstv_modem::testing;
  const auto modes = *parse_modes(modes_text());
  std::vector<std::string> names(argv + 1, argv + argc);
  if (names.empty())
    for (const SstvMode& m : modes) names.push_back(m.name);

  constexpr std::size_t kPictures = 2, kPerMode = kPictures * std::size(kRates);
  std::vector<Errors> results(names.size() * kPerMode, Errors{255, 255, 255, 255});
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t job; (job = next++) < results.size();) {
      const std::string& name = names[job / kPerMode];
      const double rate = kRates[job % std::size(kRates)];
      const SstvMode m = mode(name);
      const auto picture = job % kPerMode >= std::size(kRates) ? detailed_picture(m.width, m.height) : test_picture(m.width, m.height);
      Heard heard;
      SstvDecoder decoder(rate, modes, heard);
      receive(decoder, impaired(peer_sound(name, picture, rate), {.rate = rate}), 1024);
      if (heard.finished.size() == 1 && heard.finished[0].mode->name == name)
        results[job] = best_error(heard.finished[0].pixels, picture, static_cast<int>(m.width), static_cast<int>(m.height));
    }
  };
  std::vector<std::thread> threads;
  const unsigned count = std::max(1u, std::min(3u, std::thread::hardware_concurrency()));
  for (unsigned t = 0; t < count; ++t) threads.emplace_back(work);
  for (auto& t : threads) t.join();

  for (std::size_t picture = 0; picture < kPictures; ++picture) {
    std::printf("%-16s %28s   %28s\n", picture ? "clean, detailed" : "clean, smooth", "44.1 kHz: all (R G B)",
                "48 kHz: all (R G B)");
    for (std::size_t i = 0; i < names.size(); ++i) {
      std::printf("%-16s", names[i].c_str());
      for (std::size_t r = 0; r < std::size(kRates); ++r) {
        const Errors& e = results[i * kPerMode + picture * std::size(kRates) + r];
        std::printf("   %6.2f (%5.2f %5.2f %5.2f)", e[3], e[0], e[1], e[2]);
      }
      std::printf("\n");
    }
  }
  return 0;
}
