/*
 * Feeds incoming audio to one Morse decoder at a time and passes on its text as reports. Blocks
 * first enter a ring of recent audio, then, unless a picture is being received, a delay line whose
 * output goes to the current session's decoder. A picture's start closes the session, and its end
 * opens the next one, with audio from the ring decoded first if the picture was saved. The ring
 * fills even during a picture, since the replay depends on it.
 */
#include "cw/id_listener.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "counts.hpp"
#include "text_symbols.hpp"

namespace cw {
namespace {

constexpr double kMinHz = 300;
constexpr double kMaxHz = 2500;

}  // namespace

// `feed` counts `remaining` down here too, but acts on it only for sessions that follow a picture.
IdSession IdSession::waiting(std::uint32_t rate) {
  return IdSession{
      .decoder = CwDecoder::with_range(rate, kMinHz, kMaxHz),
      .picture = {},
      .text = {},
      .remaining = std::numeric_limits<std::int64_t>::max(),
  };
}

IdSession IdSession::after_picture(std::uint32_t rate, std::string picture) {
  return IdSession{
      .decoder = CwDecoder::with_range(rate, kMinHz, kMaxHz),
      .picture = std::move(picture),
      .text = {},
      .remaining = static_cast<std::int64_t>(to_count(rate * IdListener::kAfterSeconds)),
      .after = true,
  };
}

void id_listener::say(const OnId& on_id, const IdSession& ident, bool final,
                      std::optional<std::string_view> picture) {
  const auto dot = ident.decoder.dot_ms();
  on_id(IdReport{
      .text = ident.text,
      .picture = std::string(picture.value_or(ident.picture)),
      .pitch_hz = ident.decoder.pitch().value_or(0),
      .wpm = dot ? 1200 / *dot : 0,
      .after = ident.after,
      .final = final,
  });
}

void id_listener::end(const OnId& on_id, IdSession& ident, std::optional<std::string_view> picture) {
  std::string final_text = ident.decoder.finish();
  if (trim_white_space(final_text).empty() && trim_white_space(ident.text).empty()) return;
  ident.text = std::move(final_text);
  say(on_id, ident, true, picture);
}

IdListener::IdListener(std::uint32_t rate, OnId on_id)
    : rate_(rate),
      on_id_(std::move(on_id)),
      ident_(IdSession::waiting(rate)),
      recent_(to_count(rate * kRecentSeconds), 0.0f),
      delay_(to_count(rate * kDelaySeconds), 0.0f) {}

void IdListener::feed(std::span<const float> block) {
  for (const float x : block) {
    // At rate 0 the ring has no slots, so the write below would be out of bounds.
    if (recent_.empty()) break;
    recent_[recent_at_] = x;
    if (++recent_at_ == recent_.size()) recent_at_ = 0;
    recent_fill_ = std::min(recent_fill_ + 1, recent_.size());
  }
  if (!ident_ || receiving_) return;

  auto left = static_cast<std::int64_t>(delay(block));
  if (left == 0) return;
  IdSession& ident = *ident_;
  // Cuts the last block to the session's allowance: with 300 samples remaining and 512 delivered,
  // 300 are decoded and the other 212 dropped.
  if (ident.after) left = std::min(left, std::max<std::int64_t>(ident.remaining, 0));
  const auto count = static_cast<std::size_t>(left);
  ident.decoder.push(std::span<const float>(scratch_).first(count));
  ident.remaining -= left;

  std::string text = ident.decoder.text();
  if (text == ident.text) {
    ident.unchanged += count;
  } else {
    ident.text = std::move(text);
    ident.unchanged = 0;
    id_listener::say(on_id_, ident, false);
  }

  if (ident.after && ident.remaining <= 0) {
    // The waiting session is installed before the final report, so `ident()` already shows it
    // inside the callback.
    IdSession done = *std::move(ident_);
    ident_ = IdSession::waiting(rate_);
    id_listener::end(on_id_, done);
  } else if (!ident.after && !ident.text.empty() &&
             ident.unchanged > static_cast<std::uint64_t>(rate_) * 20) {
    // No picture followed: withdraw what was reported.
    ident.text.clear();
    id_listener::say(on_id_, ident, true);
    ident_ = IdSession::waiting(rate_);
  }
}

std::size_t IdListener::delay(std::span<const float> block) {
  if (scratch_.size() < block.size()) scratch_.resize(block.size());
  if (delay_.empty()) {
    std::copy(block.begin(), block.end(), scratch_.begin());
    return block.size();
  }
  std::size_t left = 0;
  for (const float x : block) {
    if (delay_fill_ < delay_.size()) {
      ++delay_fill_;
    } else {
      // Once the line is full, this slot holds the oldest sample, which must be read before the
      // new one overwrites it.
      scratch_[left++] = delay_[delay_at_];
    }
    delay_[delay_at_] = x;
    if (++delay_at_ == delay_.size()) delay_at_ = 0;
  }
  return left;
}

// Old samples stay in the buffer, but with the fill at 0 each slot is overwritten before it is
// read again.
void IdListener::clear_delay() {
  delay_at_ = 0;
  delay_fill_ = 0;
}

void IdListener::picture_started(std::string_view picture) {
  clear_delay();
  std::optional<IdSession> taken = std::move(ident_);
  // A moved-from optional still holds a value, so only this reset makes `ident()` return null
  // during the picture.
  ident_.reset();
  receiving_ = true;
  if (!taken) return;
  if (taken->after) {
    id_listener::end(on_id_, *taken);  // an earlier picture's, with its own address
  } else {
    id_listener::end(on_id_, *taken, picture);  // heard before this picture: it belongs here
  }
}

void IdListener::picture_ended(std::string_view picture, double lag_ms) {
  receiving_ = false;
  clear_delay();
  if (picture.empty()) {
    ident_ = IdSession::waiting(rate_);
    return;
  }
  IdSession ident = IdSession::after_picture(rate_, std::string(picture));
  // The newest samples of `recent` already followed the picture's end.
  const std::size_t since_end = std::min<std::size_t>(to_count(rate_ * lag_ms / 1000), recent_fill_);
  // The ring can reach back further than the session may decode. At 8000 Hz a 12 s lag gives 96000
  // samples since the end, of which the first 80000 are decoded.
  const std::size_t count = std::min<std::size_t>(since_end, static_cast<std::size_t>(ident.remaining));
  if (count > 0) {
    const std::size_t size = recent_.size();
    // Counts back by `since_end`, not `count`, so that decoding begins at the picture's end.
    const std::size_t start = (recent_at_ + size - since_end) % size;
    const std::size_t first = std::min(count, size - start);
    const std::span<const float> all = recent_;
    ident.decoder.push(all.subspan(start, first));
    ident.decoder.push(all.first(count - first));
    ident.remaining -= static_cast<std::int64_t>(count);
  }
  if (std::string text = ident.decoder.text(); !text.empty()) {
    ident.text = std::move(text);
    id_listener::say(on_id_, ident, false);
  }
  ident_ = std::move(ident);
}

// Audio still in the delay line is not decoded. Afterwards `feed` only fills the ring until
// `picture_ended` opens a session.
void IdListener::end() {
  if (!ident_) return;
  IdSession done = *std::move(ident_);
  ident_.reset();
  id_listener::end(on_id_, done);
}

}  // namespace cw
