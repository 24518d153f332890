#include "cw/decoder.hpp"

#include <algorithm>
#include <cmath>

#include "counts.hpp"

namespace cw {

CwDecoder CwDecoder::with_range(std::uint32_t rate, double min_hz, double max_hz) {
  return CwDecoder(rate, min_hz, max_hz);
}

// The exact tap sum keeps the filter the pitch finder and keyer were tuned with.
CwDecoder::CwDecoder(std::uint32_t rate, double min_hz, double max_hz)
    : decimator_(rate, kCutoffHz, sstv_modem::TapSum::Exact),
      finder_(decimator_.out_rate(), min_hz, max_hz),
      keyer_(decimator_.out_rate()),
      recent_(cw::to_count(4 * decimator_.out_rate()), 0.0f),
      stable_needed_(cw::to_count(0.4 * decimator_.out_rate())) {}

std::optional<double> CwDecoder::wpm() const {
  if (const auto dot = timing_.dot()) return 1200 / *dot;
  return std::nullopt;
}

void CwDecoder::push(std::span<const float> samples) {
  for (const float x : samples) {
    if (const auto y = decimator_.push(x)) step(*y);
  }
}

void CwDecoder::step(float y) {
  finder_.push(y);
  if (!recent_.empty()) {
    recent_[recent_at_] = y;
    recent_at_ = (recent_at_ + 1) % recent_.size();
    recent_fill_ = std::min(recent_fill_ + 1, recent_.size());
  }

  // Pause while the band carries a steady wide signal; a pitch inside that band is not trusted.
  if (finder_.wideband()) {
    if (!in_wideband_ && locked_ && *locked_ >= 1100 && *locked_ <= 2400) {
      locked_.reset();
      timing_.reset();
    }
    in_wideband_ = true;
    since_wideband_ = 0;
    candidate_.reset();
    stable_ = 0;
    return;
  }
  if (since_wideband_ != UINT64_MAX) ++since_wideband_;
  if (in_wideband_) {
    in_wideband_ = false;
    if (locked_) {
      // A long space closes the word being read before the pause.
      const auto word_gap = timing_.word_gap();
      timing_.add(false, word_gap ? 2 * *word_gap : 1000);
      keyer_.reset_at(*locked_);
      keyer_.set_since_update(cw::CwKeyer::kUpdateTicks);
    }
  }

  const auto estimate = finder_.estimate();
  if (estimate && candidate_ && std::abs(*estimate - *candidate_) <= kCandidateHz) {
    ++stable_;
  } else {
    candidate_ = estimate;
    stable_ = 0;
  }
  if (candidate_ && stable_ >= stable_needed_ &&
      std::abs(*candidate_ - locked_.value_or(-1000)) > kCandidateHz) {
    lock_at(*candidate_);
    return;
  }
  if (locked_) keyer_.push(y, timing_);
}

// Locks at a new pitch and reads the buffered audio again: a first pass lets the keyer learn
// its levels, the second turns the keying into elements.
void CwDecoder::lock_at(double pitch) {
  locked_ = pitch;
  timing_.reset();

  // Stored order, oldest first, without audio from before or during the last wide-band pause.
  std::size_t count = recent_fill_;
  if (count > since_wideband_) count = static_cast<std::size_t>(since_wideband_);
  const std::size_t size = recent_.size();
  const std::size_t start = (recent_at_ + size - count) % std::max<std::size_t>(size, 1);
  const auto replay = [&] {
    for (std::size_t k = 0, at = start; k < count; ++k) {
      keyer_.push(recent_[at], timing_);
      if (++at == size) at = 0;
    }
  };

  keyer_.reset_at(pitch);
  const bool emitting = keyer_.emitting();
  keyer_.set_emitting(false);
  replay();
  keyer_.restart_keying();
  keyer_.set_emitting(emitting);
  replay();
}

std::string CwDecoder::text() const {
  if (const auto w = wpm(); w && *w > kMaxWpm) return {};
  return timing_.text(false);
}

std::string CwDecoder::finish() {
  keyer_.end_element(timing_);
  if (const auto w = wpm(); w && *w > kMaxWpm) return {};
  return timing_.text(true);
}

}  // namespace cw
