#pragma once
// Test and benchmark helpers: a test picture, the encoder's sound with the impairments of a
// real path (noise, mistuning, a clock error, a missing header, a cut), and a receiver run
// that keeps what its listener was told.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <fstream>
#include <numbers>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "sstv_modem/decoder.hpp"
#include "sstv_modem/encoder.hpp"
#include "sstv_modem/mode.hpp"

namespace sstv_modem::testing {

inline std::string modes_text() {
  std::ifstream in(PELLUCOR_SOURCE_DIR "/web/modes.json");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline SstvMode mode(const std::string& name) { return *mode_named(modes_text(), name); }

// Smooth colour gradients under a grid of 32-pixel blocks, so that a picture drawn a few pixels
// off or with its colours mixed up differs clearly.
inline std::vector<std::uint32_t> test_picture(std::int64_t width, std::int64_t height) {
  std::vector<std::uint32_t> p(static_cast<std::size_t>(width * height));
  for (std::int64_t y = 0; y < height; ++y)
    for (std::int64_t x = 0; x < width; ++x) {
      int block = ((x / 32) + (y / 32)) % 2 ? 50 : -50;
      auto c = [&](double v) { return static_cast<std::uint32_t>(std::clamp(v + block, 0.0, 255.0)); };
      double r = 60 + 140.0 * x / width, g = 60 + 140.0 * y / height, b = 128 + 70 * std::sin(x * 0.05 + y * 0.03);
      p[static_cast<std::size_t>(y * width + x)] = 0xFF000000u | c(r) << 16 | c(g) << 8 | c(b);
    }
  return p;
}

// The same with every pixel made lighter or darker by up to 24 levels, the same for red, green
// and blue: the single-pixel detail of a photograph, which any smoothing loses.
inline std::vector<std::uint32_t> detailed_picture(std::int64_t width, std::int64_t height) {
  auto p = test_picture(width, height);
  std::uint32_t state = 12345;
  for (std::uint32_t& px : p) {
    state = state * 1664525u + 1013904223u;
    const int d = static_cast<int>(state >> 24) * 49 / 256 - 24;
    std::uint32_t out = 0xFF000000u;
    for (int shift : {16, 8, 0}) out |= static_cast<std::uint32_t>(std::clamp(int((px >> shift) & 0xFF) + d, 0, 255)) << shift;
    px = out;
  }
  return p;
}

struct Path {
  double rate = 48000;
  double snr_db = INFINITY;  // in a 3 kHz band
  double mistune_hz = 0;
  double clock_ppm = 0;     // the sender's clock runs this much fast
  bool header = true;       // false: cut the VIS header off
  double keep = 1.0;        // share of the picture sent before the signal is cut
  double lead_s = 1.0;      // noise or silence before and after
  std::uint32_t seed = 1;
};

// Moves every frequency by `hz` with an analytic signal made by a windowed Hilbert filter.
inline std::vector<float> shifted(const std::vector<float>& x, double hz, double rate) {
  constexpr int kHalf = 127;
  std::vector<double> h(2 * kHalf + 1, 0.0);
  for (int n = -kHalf; n <= kHalf; ++n)
    if (n % 2 != 0)
      h[n + kHalf] = 2.0 / (std::numbers::pi * n) * (0.54 + 0.46 * std::cos(std::numbers::pi * n / kHalf));
  std::vector<float> out(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    double im = 0;
    for (int n = -kHalf; n <= kHalf; ++n) {
      auto at = static_cast<std::ptrdiff_t>(i) - n;
      if (n % 2 != 0 && at >= 0 && at < static_cast<std::ptrdiff_t>(x.size())) im += h[n + kHalf] * x[static_cast<std::size_t>(at)];
    }
    double w = 2 * std::numbers::pi * hz * static_cast<double>(i) / rate;
    out[i] = static_cast<float>(x[i] * std::cos(w) - im * std::sin(w));
  }
  return out;
}

// A sound of peak 0.7 through the path's mistuning, lead silence and noise.
inline std::vector<float> impaired(std::vector<float> x, const Path& path) {
  if (path.mistune_hz != 0) x = shifted(x, path.mistune_hz, path.rate);
  auto lead = static_cast<std::size_t>(path.lead_s * path.rate);
  x.insert(x.begin(), lead, 0.0f);
  x.insert(x.end(), lead, 0.0f);
  if (std::isfinite(path.snr_db)) {
    // 0.7 peak: power 0.245; white noise spread over rate / 2 of which 3 kHz count.
    double sigma = std::sqrt(0.245 / std::pow(10, path.snr_db / 10) * (path.rate / 2) / 3000);
    std::mt19937 gen(path.seed);
    std::normal_distribution<float> noise(0.0f, static_cast<float>(sigma));
    for (float& v : x) v += noise(gen);
  }
  return x;
}

inline std::vector<float> sound(const SstvMode& m, const std::vector<std::uint32_t>& picture, const Path& path) {
  auto encoder = SstvEncoder::create(m, picture, path.rate * (1 + path.clock_ppm * 1e-6));
  std::vector<float> x, buffer(4096);
  while (auto n = encoder->read(buffer)) x.insert(x.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
  std::size_t header = static_cast<std::size_t>((910 + m.lead_in_ms) * path.rate / 1000);
  std::size_t end = header + static_cast<std::size_t>((static_cast<double>(x.size()) - static_cast<double>(header)) * path.keep);
  x.resize(std::min(end, x.size()));
  if (!path.header) x.erase(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(header));
  return impaired(std::move(x), path);
}

struct Heard : SstvListener {
  int started = 0, decoded = 0, finished_count = 0;
  std::vector<Reception> finished;
  std::vector<std::size_t> lines_at_start;
  void image_started(const Reception& r) override {
    ++started;
    lines_at_start.push_back(r.lines_done);
  }
  void lines_decoded(const Reception&) override { ++decoded; }
  void image_finished(const Reception& r) override {
    ++finished_count;
    finished.push_back(r);
  }
};

// Feeds `x` in blocks of `block` samples; a picture still coming in at the end is interrupted.
inline void receive(SstvDecoder& decoder, const std::vector<float>& x, std::size_t block) {
  for (std::size_t at = 0; at < x.size(); at += block)
    decoder.push(std::span<const float>(x).subspan(at, std::min(block, x.size() - at)));
  decoder.interrupt();
}

// Mean absolute difference of red, green and blue over the first `lines` lines, 0 .. 255.
inline double mean_error(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b, std::int64_t width,
                         std::size_t lines) {
  double sum = 0;
  std::size_t n = std::min({a.size(), b.size(), lines * static_cast<std::size_t>(width)});
  for (std::size_t i = 0; i < n; ++i)
    for (int shift : {0, 8, 16}) sum += std::abs(int((a[i] >> shift) & 0xFF) - int((b[i] >> shift) & 0xFF));
  return n ? sum / (3.0 * static_cast<double>(n)) : 255.0;
}

}  // namespace sstv_modem::testing
