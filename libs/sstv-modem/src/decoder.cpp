/*
 * Demodulates pushed samples and turns them into pictures reported to a listener. push() appends
 * the track to signal_ and calls step(), which either advances the picture held in reception_ or,
 * with none, looks for a VIS header and then for sync pulses. begin() opens a reception; finish()
 * or abandon() closes it and moves both search positions past it. Positions count demodulated
 * samples, and per_ms_ converts from milliseconds.
 */
#include "sstv_modem/decoder.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "sstv_modem/image.hpp"

namespace sstv_modem {
namespace {

constexpr std::size_t kChunk = 4096;

}  // namespace

std::string_view finish_text(Finish finish) {
  switch (finish) {
    case Finish::complete: return "complete";
    case Finish::signal_lost: return "signal_lost";
    case Finish::interrupted: return "interrupted";
  }
  return "";
}

SstvDecoder::SstvDecoder(double rate, const std::vector<SstvMode>& modes, SstvListener& listener)
    : listener_(listener), demodulator_(rate), per_ms_(demodulator_.fs() / 1000.0) {
  for (const SstvMode& m : modes) {
    auto shared = std::make_shared<const SstvMode>(m);
    // Only the low seven bits index a mode, so of two modes sharing them the later one wins here,
    // while modes_ keeps both.
    by_vis_[m.vis & 0x7F] = shared;
    modes_.push_back(std::move(shared));
  }
  std::ranges::stable_sort(modes_, [](const auto& a, const auto& b) { return std::strong_order(a->scan_ms, b->scan_ms) < 0; });
  run_best_ = -std::numeric_limits<double>::infinity();
  outputs_.reserve(kChunk);
}

void SstvDecoder::set_locked_mode(const SstvMode* mode) {
  locked_ = mode ? std::make_shared<const SstvMode>(*mode) : nullptr;
}

void SstvDecoder::push(std::span<const float> samples) {
  // Searching after each chunk keeps pace with long input: 10000 samples go through as 4096, 4096
  // and 1808.
  for (std::size_t at = 0; at < samples.size(); at += kChunk) {
    outputs_.clear();
    for (float s : samples.subspan(at, std::min(kChunk, samples.size() - at)))
      if (auto o = demodulator_.push(s)) outputs_.push_back(*o);
    signal_.append(outputs_);
    step();
  }
}

void SstvDecoder::step() {
  for (;;) {
    if (reception_) {
      // Moved out first because handle() may close this picture and begin() another, which then
      // occupies reception_. It goes back only while waiting for more signal.
      Reception current = std::move(*reception_);
      reception_.reset();
      if (handle(current) == Handled::waiting) {
        reception_ = std::move(current);
        return;
      }
      continue;
    }
    if (auto header = search_vis()) {
      begin(std::move(header->mode), true, header->start, header->mistune);
      continue;
    }
    if (scan_pulses()) continue;
    // Idle: keep what the VIS search and the pulse scan may still look back at.
    signal_.discard(std::min(cursor_ - 320 * per_ms_, scan_position_ - per_ms_));
    return;
  }
}

void SstvDecoder::interrupt() {
  if (!reception_) return;
  Reception current = std::move(*reception_);
  reception_.reset();
  finish(std::move(current), Finish::interrupted);
}

void SstvDecoder::after_picture(double end) {
  cursor_ = std::max(cursor_, end);
  scan_position_ = std::max(scan_position_, end);
  in_pulse_ = false;
  pulses_.clear();
}

void SstvDecoder::finish(Reception&& r, Finish reason) {
  // A picture the listener never heard of ends without any call to it.
  if (!r.announced) {
    abandon(std::move(r));
    return;
  }
  std::int64_t n = r.next_scan;
  // Without a complete run from its VIS header a picture keeps only the scans whose syncs held.
  if (reason != Finish::complete || !r.from_vis) n = std::max<std::int64_t>(0, std::min(r.last_run + 1, r.next_scan));
  fit(r, per_ms_);
  // Scans not kept may have been drawn from noise: their measures must not steer the kept ones.
  const auto kept = static_cast<std::size_t>(n);
  for (auto* measures : {&r.sync_ends, &r.sync_spreads}) measures->resize(std::min(measures->size(), kept));
  r.layout_errors.resize(std::min(r.layout_errors.size(), kept * r.mode->layouts.size()));
  // Redraws the kept scans with the final line fit, since early ones were drawn from a rougher
  // slope. This must precede retune(), which resets the tuning made for this picture.
  for (std::int64_t j = 0; j < n; ++j) render(signal_, scratch_, r, j, per_ms_);
  const auto lines = static_cast<std::size_t>(n * r.mode->lines_per_scan);
  std::fill(r.pixels.begin() + static_cast<std::ptrdiff_t>(std::min(r.pixels.size(), lines * r.mode->width)), r.pixels.end(),
            0xFF000000u);
  r.lines_done = lines;
  r.finish = reason;
  const double end = r.intercept + static_cast<double>(n) * r.slope;
  // Signal already received beyond the last kept scan, in milliseconds.
  r.after_ms = reason == Finish::interrupted ? 0.0 : std::max(0.0, (signal_.end() - end) / per_ms_);
  after_picture(end);
  signal_.retune(0, false);
  if (lines > 0) listener_.lines_decoded(r);
  listener_.image_finished(r);
}

void SstvDecoder::abandon(Reception&& r) {
  signal_.retune(0, false);
  after_picture(r.intercept + static_cast<double>(r.next_scan) * r.slope);
}

void SstvDecoder::begin(std::shared_ptr<const SstvMode> mode, bool from_vis, double start, double mistune) {
  const SstvMode& m = *mode;
  const auto scans = static_cast<std::size_t>(m.scans());
  Reception r;
  r.pixels.assign(static_cast<std::size_t>(m.width * m.height), 0xFF000000u);
  // Not-a-number marks a scan whose sync was not found; line() skips it.
  r.sync_times.assign(scans, std::numeric_limits<double>::quiet_NaN());
  for (auto& channel : r.rows) channel.resize(static_cast<std::size_t>(m.height));
  r.nominal = r.slope = per_ms_ * m.scan_ms;
  r.intercept = r.last_sync = start;
  r.mistune_hz = mistune;
  r.from_vis = r.announced = from_vis;
  r.mode = std::move(mode);
  signal_.retune(mistune, true);
  // A comparison with not-a-number is false, so std::max alone would leave cursor_ unset.
  cursor_ = std::isnan(cursor_) ? start : std::max(cursor_, start);
  run_vis_ = -1;
  scan_position_ = std::max(scan_position_, start);
  in_pulse_ = false;
  pulses_.clear();
  if (from_vis) listener_.image_started(r);
  reception_ = std::move(r);
}

}  // namespace sstv_modem
