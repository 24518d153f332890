#include "sstv_modem/sharpen.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>

#include "sstv_modem/fm.hpp"

namespace sstv_modem {
namespace {

constexpr double kStepMs = 0.005;  // integration step of the kernel
constexpr int kMaxTaps = 31;       // at most this many on each side
constexpr std::size_t kBins = 256;  // frequency bins of the inverse's design

// The demodulator's smoothing as a kernel over time in ms, unit area: its windowed sinc, then
// held over one demodulated sample.
std::vector<double> smoothing_kernel(double sample_ms) {
  const double half = kFmFilterMs / 2, fc = kFmCutoffHz / 1000;  // cycles per ms
  const auto n = static_cast<std::size_t>(std::ceil(half / kStepMs));
  std::vector<double> h(2 * n + 1);
  for (std::size_t i = 0; i < h.size(); ++i) {
    const double t = (static_cast<double>(i) - static_cast<double>(n)) * kStepMs;
    const double sinc = t == 0 ? 2 * fc : std::sin(2 * std::numbers::pi * fc * t) / (std::numbers::pi * t);
    h[i] = sinc * (0.54 + 0.46 * std::cos(std::numbers::pi * t / half));
  }
  const auto hold = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(sample_ms / kStepMs)));
  std::vector<double> g(h.size() + hold - 1, 0.0);
  for (std::size_t i = 0; i < h.size(); ++i)
    for (std::size_t k = 0; k < hold; ++k) g[i + k] += h[i];
  double sum = 0;
  for (double v : g) sum += v;
  for (double& v : g) v /= sum;
  return g;
}

}  // namespace

std::vector<float> sharpening_taps(double pixel_ms, double sample_ms, double regularisation) {
  if (!(pixel_ms > 0) || !(regularisation > 0)) return {1.0f};
  const std::vector<double> g = smoothing_kernel(sample_ms);
  const double centre = static_cast<double>(g.size() - 1) / 2;
  // Share of pixel x + d in the mean read for pixel x: the kernel against a triangle of half
  // width one pixel (a pixel-long window over a pixel-long value), centred d pixels away.
  const int reach = std::min(kMaxTaps, static_cast<int>(std::ceil((kFmFilterMs / 2 + sample_ms) / pixel_ms)) + 1);
  std::vector<double> mix(static_cast<std::size_t>(reach) + 1, 0.0);
  for (int d = 0; d <= reach; ++d)
    for (std::size_t i = 0; i < g.size(); ++i) {
      const double t = (static_cast<double>(i) - centre) * kStepMs;
      mix[static_cast<std::size_t>(d)] += g[i] * std::max(0.0, 1 - std::abs(t - d * pixel_ms) / pixel_ms);
    }
  // The inverse C / (C^2 + regularisation) of the symmetric mixing C, as a symmetric filter.
  std::vector<double> inverse(kBins);
  for (std::size_t b = 0; b < kBins; ++b) {
    const double w = 2 * std::numbers::pi * static_cast<double>(b) / kBins;
    double c = mix[0];
    for (int d = 1; d <= reach; ++d) c += 2 * mix[static_cast<std::size_t>(d)] * std::cos(w * d);
    inverse[b] = c / (c * c + regularisation);
  }
  const int side = std::min(kMaxTaps, 2 * reach);
  std::vector<float> taps(static_cast<std::size_t>(2 * side + 1));
  double total = 0;
  for (int k = -side; k <= side; ++k) {
    double v = 0;
    for (std::size_t b = 0; b < kBins; ++b) v += inverse[b] * std::cos(2 * std::numbers::pi * static_cast<double>(b) * k / kBins);
    taps[static_cast<std::size_t>(k + side)] = static_cast<float>(v / kBins);
    total += v / kBins;
  }
  // Flat areas keep their level exactly.
  for (float& t : taps) t = static_cast<float>(t / total);
  return taps;
}

void sharpen(std::span<const float> in, std::span<float> out, const std::vector<float>& taps) {
  const auto n = static_cast<std::ptrdiff_t>(in.size());
  const auto side = static_cast<std::ptrdiff_t>(taps.size() / 2);
  // Taken as differences from the pixel itself, so that a flat stretch keeps its exact value.
  for (std::ptrdiff_t x = 0; x < n; ++x) {
    const float own = in[static_cast<std::size_t>(x)];
    float change = 0;
    for (std::ptrdiff_t k = -side; k <= side; ++k)
      change += taps[static_cast<std::size_t>(k + side)] * (in[static_cast<std::size_t>(std::clamp(x + k, std::ptrdiff_t{0}, n - 1))] - own);
    out[static_cast<std::size_t>(x)] = own + change;
  }
}

}  // namespace sstv_modem
