#include "sstv_modem/image.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sstv_modem {
namespace {

float channel_value(double hz) { return static_cast<float>((hz - 1500.0) * 255.0 / 800.0); }

std::uint32_t byte_of(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<std::uint32_t>(std::clamp(std::round(v), 0.0, 255.0));
}

std::uint32_t rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) { return 0xFF000000u + r * 65536 + g * 256 + b; }

// The layout the scan starting at `start` follows: with several, the one whose tones fit best.
const Layout& layout_at(const Signal& signal, const SstvMode& mode, double start, double s) {
  if (mode.layouts.size() == 1) return mode.layouts.front();
  const Layout* best = nullptr;
  double best_error = std::numeric_limits<double>::infinity();
  for (const Layout& layout : mode.layouts) {
    double error = 0, o = 0;
    for (const Segment& seg : layout) {
      if (seg.kind == SegmentKind::Tone) error += std::abs(signal.mean(start + o * s, start + (o + seg.ms) * s) - seg.hz);
      o += seg.ms;
    }
    if (!best || error < best_error) {
      best = &layout;
      best_error = error;
    }
  }
  return *best;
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
  const double start = r.intercept + static_cast<double>(j) * r.slope;
  const double s = per_ms * (r.slope / r.nominal);
  const Layout& layout = layout_at(signal, mode, start, s);
  const auto width = static_cast<std::size_t>(mode.width);
  double o = 0;
  for (std::size_t index = 0; index < layout.size(); o += layout[index].ms, ++index) {
    const Segment& seg = layout[index];
    if (seg.kind != SegmentKind::Pixels) continue;
    const double px = seg.ms / static_cast<double>(width);
    scratch.assign(width, 0.0f);
    for (std::size_t x = 0; x < width; ++x) {
      const double a = start + (o + static_cast<double>(x) * px) * s;
      scratch[x] = channel_value(signal.mean(a, a + px * s));
    }
    // The 0.6 ms next to a sync pulse carries the demodulator's transition, not picture.
    const double quotient = 0.6 / px;
    std::size_t k = std::isnan(quotient) ? 0 : static_cast<std::size_t>(std::min(quotient, 1e9));
    k = std::min(k, width / 4);
    if (k > 0) {
      const Segment& next = index + 1 < layout.size() ? layout[index + 1] : mode.layouts.front().front();
      if (next.kind == SegmentKind::Sync) std::fill(scratch.end() - static_cast<std::ptrdiff_t>(k), scratch.end(), scratch[width - 1 - k]);
      if (index > 0 && layout[index - 1].kind == SegmentKind::Sync)
        std::fill(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(k), scratch[k]);
    }
    Row& row = row_for(r, seg.channel, j);
    if (!row) row.emplace(width, 0.0f);
    std::vector<float>& out = *row;
    if (width < 3) {
      out = scratch;
    } else {
      out[0] = scratch[0];
      out[width - 1] = scratch[width - 1];
      for (std::size_t x = 1; x + 1 < width; ++x)
        out[x] = std::max(std::min(scratch[x - 1], scratch[x]), std::min(std::max(scratch[x - 1], scratch[x]), scratch[x + 1]));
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
