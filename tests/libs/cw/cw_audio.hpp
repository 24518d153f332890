#pragma once
// Audio for exercising the Morse receiver in tests and benchmarks: our sender's tones, plain
// keyed tones, noise at a given signal-to-noise ratio.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <span>
#include <string_view>
#include <vector>

#include "cw/decoder.hpp"
#include "cw/morse_sender.hpp"

namespace cw_test {

inline std::vector<float> silence(double seconds, double rate) {
  return std::vector<float>(static_cast<std::size_t>(seconds * rate), 0.0f);
}

inline void append(std::vector<float>& to, const std::vector<float>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

// The sender's sound for `text`, with silence before and after; only silence when the sender
// refuses the speeds.
inline std::vector<float> morse(std::string_view text, double wpm, double pitch, double rate,
                                double spacing = 0, double lead = 0.5, double tail = 1.5) {
  auto sender = cw::MorseSender::with_spacing(text, wpm, spacing > 0 ? spacing : wpm,
                                                      pitch, rate);
  auto out = silence(lead, rate);
  if (!sender) return out;
  std::vector<float> block(1000);
  while (auto n = sender->read(block)) out.insert(out.end(), block.begin(), block.begin() + *n);
  append(out, silence(tail, rate));
  return out;
}

struct Key {
  bool on;
  double ms;
};

// A sine keyed on and off hard, in phase throughout.
inline std::vector<float> keyed(std::span<const Key> keys, double pitch, double rate,
                                double amplitude = 0.5) {
  std::vector<float> out;
  double t = 0;
  for (const auto& k : keys) {
    const auto n = static_cast<std::size_t>(std::lround(k.ms * rate / 1000));
    for (std::size_t i = 0; i < n; ++i, t += 1) {
      out.push_back(k.on ? static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * pitch * t / rate)) : 0.0f);
    }
  }
  return out;
}

inline void add_noise(std::vector<float>& samples, double sigma, unsigned seed = 7) {
  std::mt19937 random(seed);
  std::normal_distribution<float> normal(0.0f, static_cast<float>(sigma));
  for (auto& s : samples) s += normal(random);
}

// Noise level for a signal-to-noise ratio in a 500 Hz band against a tone of `amplitude`.
inline double sigma_for_snr(double snr_db, double amplitude, double rate) {
  const double tone_power = amplitude * amplitude / 2;
  const double band_noise = tone_power / std::pow(10.0, snr_db / 10);
  return std::sqrt(band_noise * (rate / 2) / 500);
}

// Pushes in blocks of about 20 ms.
inline void feed(cw::CwDecoder& decoder, std::span<const float> samples, double rate) {
  const auto block = static_cast<std::size_t>(rate / 50);
  for (std::size_t at = 0; at < samples.size(); at += block) {
    decoder.push(samples.subspan(at, std::min(block, samples.size() - at)));
  }
}

inline std::string decode(std::span<const float> samples, std::uint32_t rate) {
  auto decoder = cw::CwDecoder::with_range(rate, 300, 2500);
  feed(decoder, samples, rate);
  return decoder.finish();
}

}  // namespace cw_test
