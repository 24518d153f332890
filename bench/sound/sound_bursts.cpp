// Plays bursts of AFSK-like tones on the default sound output the way the modem plays a packet
// burst (`Output::play` of the link's Player), then prints the under- and overruns that the
// sound system reported on the link, and how many of them fell inside a burst. sound-gaps.sh
// records what came out and looks for gaps.
//
//   sound_bursts BURSTS SECONDS PAUSE_MS

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <thread>
#include <vector>

#include "modem/audio/audio_link.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: sound_bursts BURSTS SECONDS PAUSE_MS\n");
    return 2;
  }
  const int bursts = std::atoi(argv[1]);
  const double seconds = std::atof(argv[2]);
  const auto pause = std::chrono::milliseconds(std::atoi(argv[3]));
  auto opened = modem::audio::open_either(modem::audio::default_host(), std::nullopt, modem::audio::DeviceEntry{},
                                          [](std::optional<std::string>) {});
  if (!opened) {
    std::fprintf(stderr, "sound_bursts: %s\n", opened.error().c_str());
    return 1;
  }
  const std::uint32_t rate = opened->opened.output_rate;
  std::printf("output %s, %u Hz, period %u frames\n", opened->opened.output_name.c_str(), rate,
              opened->opened.output_buffer);
  // Mark and space of 1200 baud AFSK, a bit each; never exactly silent for more than a sample.
  std::vector<float> burst(static_cast<std::size_t>(seconds * rate));
  double phase = 0;
  for (std::size_t i = 0; i < burst.size(); ++i) {
    const bool mark = (i * 1200 / rate) % 3 != 0;
    phase += 2 * std::numbers::pi * (mark ? 1200.0 : 2200.0) / rate;
    burst[i] = static_cast<float>(0.5 * std::sin(phase) + (std::sin(phase) >= 0 ? 0.01 : -0.01));
  }
  for (int b = 0; b < bursts; ++b) {
    if (auto played = opened->player.play(burst); !played) {
      std::fprintf(stderr, "sound_bursts: burst %d: %s\n", b + 1, played.error().c_str());
      return 1;
    }
    std::this_thread::sleep_for(pause);
  }
  std::printf("xruns %u, inside a burst %u\n", opened->link.overruns(), opened->link.underruns());
  return 0;
}
