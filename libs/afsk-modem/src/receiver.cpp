/*
 * Runs all demodulators over each block of audio, merges their candidates, drops repeated frames
 * and keeps the counters and the busy time. process decimates the block, feeds it to the
 * demodulators run by run, passes the sorted candidates to accept and finally calls count_errors.
 * Times are kept on sample_clock_, in input samples; it moves on after the candidates are accepted
 * but before the busy time and the errors are worked out.
 */
#include "afsk_modem/receiver.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "front_end.hpp"

namespace afsk_modem {
namespace {

constexpr std::size_t kRecentFrames = 32;

std::int64_t truncate_saturating(double v) {
  constexpr double top = 9223372036854775807.0;
  // Written as a negation so that NaN takes this branch too; top rounds to 2^63, the first value
  // that does not fit.
  if (!(v < top)) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(v);
}

}  // namespace

std::expected<void, std::string> Receiver::check_rate(std::uint64_t rate) {
  if (rate >= kMinRate && rate <= kMaxRate) return {};
  return std::unexpected(fmt::format("sample rate {} Hz is outside {}..{} Hz", rate, kMinRate, kMaxRate));
}

Receiver::Receiver(const ModeParams& mode, Effort effort, std::uint64_t input_rate)
    : Receiver(mode, profile_set(mode, effort), input_rate) {}

Receiver::Receiver(const ModeParams& mode, const std::vector<Profile>& profiles, std::uint64_t input_rate)
    : mode_(mode), input_rate_(input_rate) {
  for (const auto& p : profiles) demodulators_.emplace_back(p, mode, static_cast<double>(input_rate));
  // A demodulator whose front end an earlier one has too takes that one's output.
  twins_.assign(demodulators_.size(), {kNoTwin, Demodulator::Shared::nothing});
  // A twin has a lower index, so it has already handled a run when its follower needs the output.
  // The strict comparison keeps the earliest of several equal matches.
  for (std::size_t i = 0; i < demodulators_.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (const auto shared = demodulators_[i].shares_with(demodulators_[j]); shared > twins_[i].shared) twins_[i] = {j, shared};
  decimator_ = std::make_unique<Decimator>(mode, static_cast<double>(input_rate));
  // The air time of the longest FX.25 block plus half a second.
  recent_horizon_ = truncate_saturating(static_cast<double>(input_rate) * 2040.0 / mode.baud);
  const auto half = static_cast<std::int64_t>(input_rate / 2);
  recent_horizon_ = recent_horizon_ > std::numeric_limits<std::int64_t>::max() - half ? std::numeric_limits<std::int64_t>::max()
                                                                                      : recent_horizon_ + half;
}

Receiver::Receiver(Receiver&&) noexcept = default;
Receiver& Receiver::operator=(Receiver&&) noexcept = default;
Receiver::~Receiver() = default;

std::size_t Receiver::decoders() const {
  std::size_t n = 0;
  for (const auto& d : demodulators_) n += d.slice_count();
  return n;
}

float Receiver::signal_level() const {
  float level = 0.0f;
  for (const auto& d : demodulators_) level = std::max(level, d.level());
  return level;
}

BlockResult Receiver::process(std::span<const float> block) {
  BlockResult result;
  const std::uint32_t decoded_before = counters_.frames_decoded;
  candidates_.clear();
  decimated_.clear();
  for (auto rest = block; !rest.empty();) {
    const std::size_t take = std::min(rest.size(), decimator_->room());
    const std::size_t at = decimated_.size();
    // run gets space for a full kMaxRun, and the second resize cuts the vector back to what it
    // wrote.
    decimated_.resize(at + kMaxRun);
    decimated_.resize(at + decimator_->run(rest.first(take), decimated_.data() + at));
    rest = rest.subspan(take);
  }
  // Run by run, so that a demodulator can take its twin's front end from the same run; the
  // candidates are then put back in demodulator order, each one's in its own order.
  for (std::size_t at = 0; at < decimated_.size(); at += kMaxRun) {
    const std::size_t count = std::min(kMaxRun, decimated_.size() - at);
    for (std::size_t i = 0; i < demodulators_.size(); ++i) {
      const Twin& twin = twins_[i];
      demodulators_[i].process_run(decimated_.data() + at, count, i, candidates_,
                                   twin.index == kNoTwin ? nullptr : &demodulators_[twin.index], twin.shared);
    }
    Demodulator::advance_levels(demodulators_, count);
  }
  // accept keeps the first of several equal frames, so this order also decides which demodulator a
  // frame is credited to. The sort must be stable to keep each one's own order.
  std::stable_sort(candidates_.begin(), candidates_.end(),
                   [](const Candidate& a, const Candidate& b) { return a.demodulator < b.demodulator; });

  // All candidates of a block are dated to its start, wherever in the block they ended.
  const std::int64_t now = sample_clock_;
  for (Candidate& c : candidates_) accept(c, now, result);
  sample_clock_ += static_cast<std::int64_t>(block.size());

  // Busy for 300 ms after the last block in which the DCD slices saw flags or bytes.
  std::uint64_t activity = 0;
  for (const auto& d : demodulators_) activity += d.slice(d.dcd_slice()).counters().activity;
  if (activity != activity_total_) {
    activity_total_ = activity;
    // Counted from the end of this block, as the clock has already moved on.
    busy_until_ = sample_clock_ + static_cast<std::int64_t>(input_rate_ * 300 / 1000);
  }
  count_errors(block.size(), decoded_before);
  return result;
}

void Receiver::skip(std::uint64_t samples) {
  // The clock stops at its highest value instead of overflowing.
  const auto room = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - sample_clock_);
  sample_clock_ += static_cast<std::int64_t>(std::min(samples, room));
}

void Receiver::accept(Candidate& c, std::int64_t now, BlockResult& result) {
  const double offset = demodulators_[c.demodulator].offset_estimate();
  // A repeat is expected within half a second. An FX.25 frame comes out only at the end of its
  // block, long after a plain copy may have been decoded, so the block's air time is added: 1.7 s
  // for 255 bytes at 1200 baud.
  std::int64_t window = static_cast<std::int64_t>(input_rate_ * 500 / 1000);
  if (c.fx25) window += truncate_saturating(static_cast<double>(input_rate_) * 8.0 * c.fx25->n / mode_.baud);

  while (!recent_frames_.empty() && recent_frames_.front().keep_until < now - recent_horizon_) recent_frames_.pop_front();
  // Equal bytes are a repeat if the earlier frame's window still reaches now, or if this
  // candidate's window reaches back to it. The second test is why entries outlive their own window
  // by recent_horizon_.
  for (const RecentFrame& r : recent_frames_)
    if (r.bytes == c.bytes && (r.keep_until >= now || r.heard_at >= now - window)) return;
  // The bytes are copied, as the result takes the originals below. A dropped repeat does not get
  // here, so it does not extend the window.
  recent_frames_.push_back({c.bytes, now, now + window});
  while (recent_frames_.size() > kRecentFrames) recent_frames_.pop_front();

  ++counters_.frames_decoded;
  if (c.repaired) ++counters_.frames_repaired;
  if (c.fx25) {
    ++counters_.frames_fx25;
    if (c.corrected > 0) {
      ++counters_.frames_fx25_corrected;
      result.fx25_note = fmt::format("FX.25 {} corrected {} byte{}", c.fx25->text(), c.corrected, c.corrected == 1 ? "" : "s");
    }
  }
  last_offset_hz_ = offset;
  result.frames.push_back({std::move(c.bytes), c.fx25, c.corrected, c.repaired, offset, c.demodulator});
}

// One FCS error per failed frame at most, however many slices failed on it, and none for a
// frame that some slice decoded after all.
void Receiver::count_errors(std::size_t block_len, std::uint32_t decoded_before) {
  // Events are dated to the end of their block, so the block's length is added to the half second.
  const std::int64_t grace = static_cast<std::int64_t>(block_len + input_rate_ / 2);
  std::uint64_t errors = 0;
  for (const auto& d : demodulators_)
    for (std::size_t k = 0; k < d.slice_count(); ++k) errors += d.slice(k).counters().error_candidates;
  if (counters_.frames_decoded != decoded_before) {
    last_decode_at_ = sample_clock_;
    // A decode soon after a counted error takes that error back, as the failure was probably of
    // the same frame. Setting the time to -1 keeps a second decode from taking back another.
    if (last_error_at_ >= 0 && sample_clock_ - last_error_at_ <= grace) {
      if (counters_.fcs_errors > 0) --counters_.fcs_errors;
      last_error_at_ = -1;
    }
  } else if (errors != error_candidates_total_) {
    // A failure soon after a decode is put down to a slice that missed the same frame, and one
    // within half a second of a counted error to that error.
    if ((last_decode_at_ < 0 || sample_clock_ - last_decode_at_ > grace) && sample_clock_ >= error_holdoff_until_) {
      ++counters_.fcs_errors;
      last_error_at_ = sample_clock_;
      error_holdoff_until_ = sample_clock_ + static_cast<std::int64_t>(input_rate_ / 2);
    }
  }
  // Updated on every path, so that failures passed over now do not show up as new ones in the next
  // block.
  error_candidates_total_ = errors;
}

}  // namespace afsk_modem
