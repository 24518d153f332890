/*
 * Measures how strongly two tones are present in a sliding window, once per new sample and tone
 * offset. The constructor tabulates one window of cosine and sine per tone; run() puts the new
 * samples behind the kept history, correlates each offset with the whole stretch and then shifts
 * the history. Blocks must therefore come in stream order and hold at most max_count samples.
 */
#include "correlator.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "simd.hpp"

namespace afsk_modem {
namespace {

using simd::F8;

// The four sums of one offset for eight windows at a time, each summed oldest sample first;
// mark and space get the squared magnitudes.
AFSK_MODEM_VECTOR_CLONES
void correlate(const float* hist, std::size_t count, std::size_t n, const float* table, float* mark, float* space) {
  const float* mc = table;
  const float* ms = mc + n;
  const float* sc = ms + n;
  const float* ss = sc + n;
  std::size_t g = 0;
  for (; g + simd::kLanes <= count; g += simd::kLanes) {
    F8 a = {}, b = {}, c = {}, d = {};
    for (std::size_t t = 0; t < n; ++t) {
      F8 x;
      simd::load(x, hist + g + t);
      a += mc[t] * x;
      b += ms[t] * x;
      c += sc[t] * x;
      d += ss[t] * x;
    }
    simd::store(mark + g, a * a + b * b);
    simd::store(space + g, c * c + d * d);
  }
  // Windows left over from the groups of eight: a count of 13 gives eight above and five here.
  for (; g < count; ++g) {
    float a = 0.0f, b = 0.0f, c = 0.0f, d = 0.0f;
    for (std::size_t t = 0; t < n; ++t) {
      const float x = hist[g + t];
      a += mc[t] * x;
      b += ms[t] * x;
      c += sc[t] * x;
      d += ss[t] * x;
    }
    mark[g] = a * a + b * b;
    space[g] = c * c + d * d;
  }
  for (std::size_t i = 0; i < count; ++i) {
    mark[i] = std::sqrt(mark[i]);
    space[i] = std::sqrt(space[i]);
  }
}

}  // namespace

Correlator::Correlator(const Profile& profile, const ModeParams& mode, double rate, std::size_t max_count) {
  // Samples per bit times the window length in bits, at least 4. At 9600 samples/s, 1200 baud and
  // one bit this is 8.
  n_ = static_cast<unsigned>(std::max(4.0, std::round(rate / mode.baud * profile.window_bits)));
  offsets_ = profile.offsets_hz.size();
  tables_.resize(offsets_ * 4 * n_);
  for (std::size_t o = 0; o < offsets_; ++o) {
    const double tones[2] = {mode.mark_hz + profile.offsets_hz[o], mode.space_hz + profile.offsets_hz[o]};
    for (int tone = 0; tone < 2; ++tone)
      for (unsigned t = 0; t < n_; ++t) {
        const double angle = 2.0 * std::numbers::pi * tones[tone] * t / rate;
        tables_[(o * 4 + tone * 2) * n_ + t] = static_cast<float>(std::cos(angle));
        tables_[(o * 4 + tone * 2 + 1) * n_ + t] = static_cast<float>(std::sin(angle));
      }
  }
  // Zeros stand in for the samples before the stream, so the first window is already full length.
  hist_.assign(n_ - 1 + max_count, 0.0f);
}

void Correlator::run(const float* samples, std::size_t count, float* mark, float* space, std::size_t stride) {
  const std::size_t keep = n_ - 1;
  std::copy_n(samples, count, hist_.begin() + keep);
  for (std::size_t o = 0; o < offsets_; ++o)
    correlate(hist_.data(), count, n_, &tables_[o * 4 * n_], mark + o * stride, space + o * stride);
  // Source and destination may overlap when count is below keep; copying forwards to a lower
  // position is still right.
  std::copy(hist_.begin() + count, hist_.begin() + count + keep, hist_.begin());
}

}  // namespace afsk_modem
