// A picture without its VIS header: six sync pulses of one mode's width, each one scan after
// the one before, start it.
#include <algorithm>
#include <array>
#include <cmath>

#include "sstv_modem/decoder.hpp"

namespace sstv_modem {
namespace {

constexpr std::size_t kTrain = 6;

}  // namespace

// Slides a window of one millisecond along the signal, one sample at a time, and returns true as
// soon as a finished pulse completes a train. The position and any open pulse live in members, so
// a pulse cut by the end of the signal carries on in the next call.
bool SstvDecoder::scan_pulses() {
  const double ms = per_ms_;
  scan_position_ = std::max(scan_position_, static_cast<double>(signal_.origin()));
  while (scan_position_ + ms <= signal_.end()) {
    const double p = scan_position_;
    const double share = signal_.sync_sum(p, p + ms) / ms;
    if (share > 0.5) {
      if (!in_pulse_) {
        in_pulse_ = true;
        pulse_start_ = p;
      }
    } else if (in_pulse_) {
      in_pulse_ = false;
      SyncPulse pulse;
      // The window becomes half sync when its middle reaches the edge, so the edge lies half a
      // millisecond after the window's start. Both edges shift alike, which leaves the width as
      // measured.
      pulse.start = pulse_start_ + 0.5 * ms;
      pulse.width = p - pulse_start_;
      // Only the middle half is averaged, which keeps the slopes at the edges out of the
      // frequency.
      pulse.mean = signal_.mean(pulse.start + 0.25 * pulse.width, pulse.start + 0.75 * pulse.width);
      pulses_.push_back(pulse);
      while (!pulses_.empty() && pulses_.front().start < pulse.start - 4500 * ms) pulses_.pop_front();
      if (try_pulse_train(pulse)) return true;
    }
    scan_position_ += 1;
  }
  return false;
}

bool SstvDecoder::try_pulse_train(const SyncPulse& last) {
  const double ms = per_ms_;
  auto try_mode = [&](const std::shared_ptr<const SstvMode>& mode) {
    const SstvMode& m = *mode;
    auto fits_width = [&](const SyncPulse& p) {
      // Allows 30 percent but at least 1.5 ms: a 9 ms pulse may be off by 2.7 ms, a 4 ms pulse by
      // 1.5 ms.
      return std::abs(p.width - m.sync_ms * ms) <= std::max(0.3 * m.sync_ms, 1.5) * ms;
    };
    if (!fits_width(last)) return false;
    std::array<const SyncPulse*, kTrain> chain{&last};
    for (std::size_t k = 1; k < kTrain; ++k) {
      const double expected = last.start - static_cast<double>(k) * m.scan_ms * ms;
      // Grows with distance to allow for clock drift: with 400 ms scans, the pulse five scans back
      // may be off by 10 + 2 = 12 ms.
      const double tolerance = (static_cast<double>(k) * m.scan_ms * 0.005 + 2) * ms;
      auto it = std::ranges::find_if(pulses_, [&](const SyncPulse& p) {
        return std::abs(p.start - expected) <= tolerance && fits_width(p);
      });
      if (it == pulses_.end()) return false;
      chain[k] = &*it;
    }
    std::array<double, kTrain> means;
    for (std::size_t k = 0; k < kTrain; ++k) means[k] = chain[k]->mean;
    std::ranges::sort(means);
    // The upper of the two middle values, so a stray pulse or two has little pull. A mean of 1260
    // with an offset of 0 gives a mistuning of 60 Hz.
    const double mistune = std::clamp(signal_.offset() + means[3] - 1200, -250.0, 250.0);
    const double start = chain[kTrain - 1]->start - m.sync_offset_ms * ms;
    begin(mode, false, start, mistune);
    return true;
  };
  // With a locked mode the other modes are not tried; otherwise the first one that fits wins, so
  // the order of modes_ matters.
  if (locked_) return try_mode(locked_);
  for (const auto& mode : modes_)
    if (try_mode(mode)) return true;
  return false;
}

}  // namespace sstv_modem
