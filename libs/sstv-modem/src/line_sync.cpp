// Following a picture scan by scan: the sync of each scan is looked for around its predicted
// place and located to a fraction of a sample; the line timing is refitted after every scan.
#include <algorithm>
#include <cmath>

#include "sstv_modem/decoder.hpp"
#include "sstv_modem/image.hpp"

namespace sstv_modem {

// Fits sync time against scan number by least squares. Given a previous line, it leaves out syncs
// more than 3 ms away from it. No usable sync gives no line.
std::optional<FittedLine> line(const Reception& r, const std::optional<FittedLine>& previous, double per_ms) {
  const std::int64_t last = std::min(r.scans() - 1, r.next_scan);
  std::size_t k = 0;
  std::int64_t low = 0, high = 0;
  double si = 0, st = 0, sit = 0, sii = 0;
  for (std::int64_t i = 0; i <= last; ++i) {
    const double t = r.sync_times[static_cast<std::size_t>(i)];
    if (std::isnan(t)) continue;
    const double di = static_cast<double>(i);
    if (previous && std::abs(t - (previous->slope * di + previous->intercept)) > 3 * per_ms) continue;
    if (k == 0) low = i;
    high = i;
    ++k;
    si += di;
    st += t;
    sit += di * t;
    sii += di * di;
  }
  if (k == 0) return std::nullopt;
  const double n = static_cast<double>(k);
  double slope = r.nominal;
  // Syncs close together would let small timing errors tilt the line, so it takes a spread of four
  // scans, such as 0 and 4, and a slope within 0.5% of nominal. Otherwise the nominal slope is
  // laid through the mean of the points.
  if (k >= 2 && high - low >= 4) {
    const double s = (n * sit - st * si) / (n * sii - si * si);
    if (std::abs(s / r.nominal - 1) <= 0.005) slope = s;
  }
  return FittedLine{(st - slope * si) / n, slope};
}

void fit(Reception& r, double per_ms) {
  auto first = line(r, std::nullopt, per_ms);
  if (!first) return;
  // The second pass drops outliers seen against the first; if nothing survives, the first line
  // stands.
  auto second = line(r, first, per_ms);
  const FittedLine& f = second ? *second : *first;
  r.slope = f.slope;
  // Sync times mark the pulse, while the intercept marks the start of scan 0, so the sync's
  // stretched offset comes off.
  r.intercept = f.intercept - per_ms * r.mode->sync_offset_ms * (f.slope / r.nominal);
  r.slant_ppm = (f.slope / r.nominal - 1) * 1000000;
}

SstvDecoder::Handled SstvDecoder::handle(Reception& r) {
  const SstvMode& m = *r.mode;
  const double ms = per_ms_;
  const double silence = signal_.end() - r.last_sync;
  // For a 150 ms scan the limit is 1500 ms, for a 700 ms scan 2100 ms. Only after such a gap is a
  // new header looked for, from the last good sync on.
  if (silence > std::max(3 * m.scan_ms, 1500.0) * ms) {
    cursor_ = std::max(cursor_, r.last_sync);
    if (auto header = search_vis()) {
      finish(std::move(r), Finish::signal_lost);
      begin(std::move(header->mode), true, header->start, header->mistune);
      return Handled::ended;
    }
    if (!r.from_vis && r.last_run >= 0 && silence > std::max(5 * m.scan_ms, 3000.0) * ms) {
      finish(std::move(r), Finish::complete);
      return Handled::ended;
    }
  }
  const double margin = (std::min(m.sync_ms, 10.0) + 4) * ms;
  // Steps of half a sample across margin on both sides need four times margin: at 12 samples per
  // ms and a 9 ms sync, margin is 156 and n 624, with the prediction at k = 312.
  const double span = 4 * margin;
  const std::size_t n = span > 0 ? static_cast<std::size_t>(std::min(span, 1e9)) : 0;
  const double w = m.sync_ms * ms;
  const double w5 = std::min(m.sync_ms, 5.0) * ms;
  for (std::int64_t j = r.next_scan;; ++j) {
    if (j >= r.scans()) {
      finish(std::move(r), Finish::complete);
      return Handled::ended;
    }
    const double t = r.intercept + static_cast<double>(j) * r.slope;
    // The search and the drawing both need the whole scan, so an incomplete one waits for more
    // signal.
    if (t + r.slope + margin > signal_.end()) return Handled::waiting;
    if (t - r.last_sync > 10000 * ms) {
      finish(std::move(r), Finish::signal_lost);
      return Handled::ended;
    }
    const double pred = t + m.sync_offset_ms * ms * (r.slope / r.nominal);
    // A whole pulse ends where the window holds sync and the stretch after it holds none.
    scores_.resize(n + 1);
    for (std::size_t k = 0; k <= n; ++k) {
      const double p = pred - margin + 0.5 * static_cast<double>(k);
      scores_[k] = signal_.sync_sum(p, p + w) / w - signal_.sync_sum(p + w, p + w + w5) / w5;
    }
    const auto best = static_cast<std::size_t>(std::ranges::max_element(scores_) - scores_.begin());
    // A weaker peak leaves this scan without a sync; it is still drawn at its predicted place.
    if (scores_[best] >= 0.5) {
      double x = static_cast<double>(best);
      if (best > 0 && best < n) {
        const double a = scores_[best - 1], b = scores_[best], c = scores_[best + 1];
        // The top of a parabola through three scores: 0.6, 0.9 and 0.8 give d = -0.4 and a shift
        // of 0.25 steps towards the higher neighbour.
        const double d = a - 2 * b + c;
        if (d < 0) x += std::clamp((a - c) * 0.5 / d, -0.5, 0.5);
      }
      const double pos = pred - margin + 0.5 * x;
      r.sync_times[static_cast<std::size_t>(j)] = pos;
      ++r.syncs_found;
      if (std::abs(pos - pred) <= 2 * ms) {
        // Only two accepted scans in a row extend the run, so a lone chance hit does not. After 7,
        // accepting 9 leaves last_run alone and 10 sets it to 10.
        if (r.last_accepted == j - 1) {
          r.last_sync = pos;
          r.last_run = j;
        }
        r.last_accepted = j;
        ++r.accepted;
      }
    }
    // Must come before render(), which places its windows by the slope and intercept.
    fit(r, ms);
    render(signal_, scratch_, r, j, ms);
    r.next_scan = j + 1;
    r.lines_done = static_cast<std::size_t>((j + 1) * m.lines_per_scan);
    // A picture found without a header is announced at its sixth accepted sync, and dropped if
    // scan 11 passes without that many.
    if (r.announced) {
      listener_.lines_decoded(r);
    } else if (r.accepted > 5) {
      r.announced = true;
      listener_.image_started(r);
      listener_.lines_decoded(r);
    } else if (j > 10) {
      abandon(std::move(r));
      return Handled::ended;
    }
  }
}

}  // namespace sstv_modem
