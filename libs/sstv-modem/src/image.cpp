// Drawing a scan: each pixel is the mean frequency of the track over a window of the scan.
// Where those windows lie decides how faithful a picture's edges and its noisy copies are:
// - The scan's place. The line fit follows the located sync pulses, whose best score lies a
//   little past the end of a pulse the demodulator has smoothed: up to a fifth of a millisecond,
//   more than a Robot 36 chroma pixel. The track itself shows where each sync ends (the area
//   under a smoothed step places the step whatever the smoothing), and the median of those
//   places, against the fit, moves every window.
// - Segment edges. The demodulator's step spreads about 0.35 ms either side, so the windows of a
//   segment's outermost pixels stay that far inside it rather than read its neighbour.
// - Detail. On clean sound each pixel is read from its own stretch and the demodulator's
//   smoothing taken out again by a short inverse filter (sharpen.hpp), which brings back
//   single-pixel detail the smoothing mixed into the neighbours. Noise ends this: the inverse
//   lets less through as the noise grows and stops altogether a little above the noise of
//   clean sound; then a three-point median takes out the odd spike instead. Pixels shorter than
//   about three demodulated samples stay with the median: there the track's response to large
//   steps departs from the filter's and the inverse rings at every edge.
// - Noise. The track's spread over the middle of the sync pulses, where the frequency is known,
//   measures the noise; a pixel is then read from at least a stretch that grows with it: four
//   times as long for chroma, which holds little detail and whose noise the colour conversion
//   amplifies, than for luma and RGB.
// - Alternating layouts. They follow each other scan by scan, so the tones of all the scans
//   together decide which one the first scan has; one scan's tones can be drowned by noise.
#include "sstv_modem/image.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "sstv_modem/sharpen.hpp"

namespace sstv_modem {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
// How far the demodulator's step reaches either side of a frequency change.
constexpr double kEdgeMs = 0.35;
// Shortest window per Hz of noise spread, and its limit.
constexpr double kLumaMsPerHz = 0.005, kLumaMaxMs = 1.0;
constexpr double kChromaMsPerHz = 0.02, kChromaMaxMs = 4.0;
// Sharpening: pixels at least this long, below this noise spread; the inverse's regularisation
// at no noise, and the spread at which it has grown by a quarter. Clean sound spreads about
// 2 Hz and 30 dB of SNR about 11 Hz, where the inverse already lets more noise in than it wins.
constexpr double kSharpenMinPixelMs = 0.3, kSharpenMaxNoiseHz = 5;
constexpr double kSharpenRegularisation = 0.01, kSharpenNoiseHz = 60;

float channel_value(double hz) { return static_cast<float>((hz - 1500.0) * 255.0 / 800.0); }

std::uint32_t byte_of(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<std::uint32_t>(std::clamp(std::round(v), 0.0, 255.0));
}

std::uint32_t rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) { return 0xFF000000u + r * 65536 + g * 256 + b; }

double median(std::vector<double> values) {
  std::erase_if(values, [](double v) { return std::isnan(v); });
  if (values.empty()) return kNan;
  auto mid = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), mid, values.end());
  return *mid;
}

// The first layout's sync and the tone after it, when there is such a tone.
struct SyncPorch {
  double ms;  // the porch's length
  double hz;
};
std::optional<SyncPorch> porch_of(const SstvMode& mode) {
  const Layout& layout = mode.layouts.front();
  auto sync = std::ranges::find_if(layout, [](const Segment& seg) { return seg.kind == SegmentKind::Sync; });
  if (sync == layout.end() || sync + 1 == layout.end() || (sync + 1)->kind != SegmentKind::Tone) return std::nullopt;
  return SyncPorch{(sync + 1)->ms, (sync + 1)->hz};
}

// Where the track shows the end of the sync of the scan starting at `start`. Across a step
// smoothed by a symmetric kernel, the area between the track and the sync's level, over the
// step's height, is the step's distance from the stretch's end; the stretch stays clear of the
// sync's start and the porch's end. Not-a-number where the porch is too short or the track
// shows no such step.
double sync_end(const Signal& signal, const SstvMode& mode, double start, double s) {
  const auto porch = porch_of(mode);
  if (!porch) return kNan;
  const double before = std::min(mode.sync_ms - 2 * kEdgeMs, 2.0), after = std::min(porch->ms - 2 * kEdgeMs, 2.0);
  if (!(before >= 0.5 && after >= 0.5 && std::abs(porch->hz - 1200) >= 100)) return kNan;
  const double edge = start + (mode.sync_offset_ms + mode.sync_ms) * s;
  const double a = edge - before * s, b = edge + after * s;
  const double end = b - (b - a) * (signal.mean(a, b) - 1200) / (porch->hz - 1200);
  return std::abs(end - edge) <= 0.5 * s ? end : kNan;
}

// Standard deviation of the track in Hz over the middle of the sync of the scan at `start`.
double sync_spread(const Signal& signal, const SstvMode& mode, double start, double s) {
  const double o = static_cast<double>(signal.origin());
  const double a = start + (mode.sync_offset_ms + 2 * kEdgeMs) * s - o;
  const double b = start + (mode.sync_offset_ms + mode.sync_ms - 2 * kEdgeMs) * s - o;
  if (!(a >= 0 && b - a >= 2 && b <= static_cast<double>(signal.count()))) return kNan;
  const auto i0 = static_cast<std::size_t>(a), i1 = static_cast<std::size_t>(b);
  double sum = 0, squares = 0;
  for (std::size_t k = i0; k < i1; ++k) {
    const double v = signal.value(k);
    sum += v;
    squares += v * v;
  }
  const double n = static_cast<double>(i1 - i0), mean = sum / n;
  return std::sqrt(std::max(0.0, squares / n - mean * mean));
}

// How far each layout's tones are from the track of the scan at `start`.
void layout_errors(const Signal& signal, const SstvMode& mode, double start, double s, double* errors) {
  for (const Layout& layout : mode.layouts) {
    double error = 0, o = 0;
    for (const Segment& seg : layout) {
      if (seg.kind == SegmentKind::Tone) error += std::abs(signal.mean(start + o * s, start + (o + seg.ms) * s) - seg.hz);
      o += seg.ms;
    }
    *errors++ = error;
  }
}

// Track positions from the line fit's syncs to the syncs the track shows, as their median.
double sync_shift(const Reception& r, double s) {
  std::vector<double> offsets(r.sync_ends.size(), kNan);
  const double after = (r.mode->sync_offset_ms + r.mode->sync_ms) * s;
  for (std::size_t j = 0; j < r.sync_ends.size(); ++j)
    offsets[j] = r.sync_ends[j] - (r.intercept + static_cast<double>(j) * r.slope + after);
  const double shift = median(std::move(offsets));
  return std::isnan(shift) ? 0.0 : shift;
}

// The layout of scan j: the one that scan has when the layouts follow each other in the order
// whose tones fit all the measured scans best (on equal fits, scan 0 with the first).
std::size_t layout_of(const Reception& r, std::int64_t j) {
  const std::size_t count = r.mode->layouts.size();
  if (count == 1) return 0;
  std::vector<double> totals(count, 0.0);
  for (std::size_t scan = 0; scan * count < r.layout_errors.size(); ++scan) {
    const double* errors = &r.layout_errors[scan * count];
    if (std::isnan(errors[0])) continue;
    for (std::size_t phase = 0; phase < count; ++phase) totals[phase] += errors[(scan + phase) % count];
  }
  const auto phase = static_cast<std::size_t>(std::ranges::min_element(totals) - totals.begin());
  return (static_cast<std::size_t>(j) + phase) % count;
}

Row& row_for(Reception& r, PixelChannel c, std::int64_t j) {
  const std::int64_t line = c == PixelChannel::Y2 && r.mode->lines_per_scan == 2 ? 2 * j + 1 : j * r.mode->lines_per_scan;
  return r.rows[static_cast<std::size_t>(c)][static_cast<std::size_t>(line)];
}

const Row& row_of(const Reception& r, PixelChannel c, std::int64_t line) {
  return r.rows[static_cast<std::size_t>(c)][static_cast<std::size_t>(line)];
}

}  // namespace

void yuv_line(std::vector<std::uint32_t>& pixels, std::int64_t width, std::int64_t line, const Row& y, const Row& u,
              const Row& v) {
  if (!y || width == 0) return;
  for (std::int64_t x = 0; x < width; ++x) {
    const auto i = static_cast<std::size_t>(x);
    const double cb = u ? (*u)[i] - 128.0 : 0.0;
    const double cr = v ? (*v)[i] - 128.0 : 0.0;
    const double yy = ((*y)[i] - 16.0) * 298.082;
    pixels[static_cast<std::size_t>(line * width + x)] = rgb(byte_of((yy + 408.583 * cr) / 256),
                                                             byte_of((yy - 100.291 * cb - 208.12 * cr) / 256),
                                                             byte_of((yy + 516.411 * cb) / 256));
  }
}

void render(const Signal& signal, std::vector<float>& scratch, Reception& r, std::int64_t j, double per_ms) {
  const SstvMode& mode = *r.mode;
  const auto scans = static_cast<std::size_t>(mode.scans());
  const auto scan = static_cast<std::size_t>(j);
  const std::size_t count = mode.layouts.size();
  for (auto* measures : {&r.sync_ends, &r.sync_spreads})
    if (measures->size() < scans) measures->resize(scans, kNan);
  if (r.layout_errors.size() < scans * count) r.layout_errors.resize(scans * count, kNan);

  const double s = per_ms * (r.slope / r.nominal);
  const double fitted = r.intercept + static_cast<double>(j) * r.slope;
  r.sync_ends[scan] = sync_end(signal, mode, fitted, s);
  r.sync_spreads[scan] = sync_spread(signal, mode, fitted, s);
  layout_errors(signal, mode, fitted, s, &r.layout_errors[scan * count]);
  const double start = fitted + sync_shift(r, s);
  const double noise = median(r.sync_spreads);
  const double noise_hz = std::isnan(noise) ? 0.0 : noise;

  const std::size_t chosen = layout_of(r, j);
  const Layout& layout = mode.layouts[chosen];
  // A row this scan filed under another layout in an earlier drawing is no longer its own.
  auto carries = [&](PixelChannel c) {
    return std::ranges::any_of(layout, [&](const Segment& seg) { return seg.kind == SegmentKind::Pixels && seg.channel == c; });
  };
  for (const Layout& other : mode.layouts)
    for (const Segment& seg : other)
      if (seg.kind == SegmentKind::Pixels && !carries(seg.channel)) row_for(r, seg.channel, j).reset();

  const auto width = static_cast<std::size_t>(mode.width);
  double o = 0;
  for (const Segment& seg : layout) {
    const double begin = o;
    o += seg.ms;
    if (seg.kind != SegmentKind::Pixels) continue;
    const double px = seg.ms / static_cast<double>(width);
    const bool chroma = seg.channel == PixelChannel::U || seg.channel == PixelChannel::V;
    const double smoothing = chroma ? std::min(kChromaMsPerHz * noise_hz, kChromaMaxMs) : std::min(kLumaMsPerHz * noise_hz, kLumaMaxMs);
    const double guard = std::min(kEdgeMs, seg.ms / 4);
    const double lo = begin + guard, hi = o - guard;
    const double length = std::min(std::max(px, smoothing), hi - lo);
    scratch.assign(width, 0.0f);
    for (std::size_t x = 0; x < width; ++x) {
      const double a = std::max(lo, std::min(begin + (static_cast<double>(x) + 0.5) * px - length / 2, hi - length));
      scratch[x] = channel_value(signal.mean(start + a * s, start + (a + length) * s));
    }
    Row& row = row_for(r, seg.channel, j);
    if (!row) row.emplace(width, 0.0f);
    std::vector<float>& out = *row;
    // The three-point median, the row's ends as they are.
    auto median_at = [&](std::size_t x) {
      if (x == 0 || x + 1 >= width) return scratch[x];
      return std::max(std::min(scratch[x - 1], scratch[x]), std::min(std::max(scratch[x - 1], scratch[x]), scratch[x + 1]));
    };
    if (px >= kSharpenMinPixelMs && noise_hz < kSharpenMaxNoiseHz) {
      const double regularisation = kSharpenRegularisation + (noise_hz / kSharpenNoiseHz) * (noise_hz / kSharpenNoiseHz);
      sharpen(scratch, out, sharpening_taps(px, 1 / per_ms, regularisation));
      // Pixels whose windows were held inside the segment do not sit where the inverse expects.
      const auto held = std::min(width / 2, static_cast<std::size_t>(std::ceil((guard + kEdgeMs) / px)));
      for (std::size_t x = 0; x < held; ++x) {
        out[x] = median_at(x);
        out[width - 1 - x] = median_at(width - 1 - x);
      }
    } else {
      for (std::size_t x = 0; x < width; ++x) out[x] = median_at(x);
    }
  }

  auto& pixels = r.pixels;
  const std::int64_t w = mode.width;
  if (!mode.yuv) {
    const Row& red = row_of(r, PixelChannel::R, j);
    const Row& green = row_of(r, PixelChannel::G, j);
    const Row& blue = row_of(r, PixelChannel::B, j);
    for (std::size_t x = 0; x < width; ++x)
      pixels[static_cast<std::size_t>(j) * width + x] =
          rgb(red ? byte_of((*red)[x]) : 0, green ? byte_of((*green)[x]) : 0, blue ? byte_of((*blue)[x]) : 0);
  } else if (mode.lines_per_scan == 2) {
    const Row& u = row_of(r, PixelChannel::U, 2 * j);
    const Row& v = row_of(r, PixelChannel::V, 2 * j);
    yuv_line(pixels, w, 2 * j, row_of(r, PixelChannel::Y, 2 * j), u, v);
    yuv_line(pixels, w, 2 * j + 1, row_of(r, PixelChannel::Y2, 2 * j + 1), u, v);
  } else {
    // Alternating lines carry one chroma component each: a line borrows the other from its partner.
    const std::int64_t partner = j ^ 1;
    const bool has_partner = partner < mode.height;
    auto chroma = [&](PixelChannel c) -> const Row& {
      const Row& own = row_of(r, c, j);
      if (own || !has_partner) return own;
      return row_of(r, c, partner);
    };
    const Row& u = chroma(PixelChannel::U);
    const Row& v = chroma(PixelChannel::V);
    yuv_line(pixels, w, j, row_of(r, PixelChannel::Y, j), u, v);
    if (j % 2 == 1) yuv_line(pixels, w, j - 1, row_of(r, PixelChannel::Y, j - 1), u, v);
  }
}

}  // namespace sstv_modem
