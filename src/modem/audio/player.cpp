/*
 * Hands mono samples from a playing thread to the output stream's callback and works out when the
 * last one has been heard. The player fills a shared queue; fill_output drains it and, once the
 * burst has ended, sets ends_at_ and wakes the player, which sleeps until that time plus a margin.
 * play queues a whole burst at once, while play_live refills the queue from its source and sets
 * finished_ when that runs out. Both give up when the output is closed or stalls.
 */
#include "modem/audio/player.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "modem/audio/sample_format.hpp"

namespace modem::audio {
namespace {

using namespace std::chrono_literals;

constexpr auto kHeardMargin = 30ms;
constexpr auto kStallLimit = 2s;

Clock::duration seconds(double s) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

void sleep_until(Clock& clock, Clock::time_point t) {
  const auto now = clock.now();
  if (t > now) clock.sleep_for(t - now);
}

// Converts a lead time to a sample count: 500 ms at 48000 gives 24000. The bounds are checked
// first because casting a negative, NaN or too large double to an unsigned integer is undefined.
std::uint64_t lead_samples(Clock::duration lead, std::uint32_t rate) {
  const double v = std::chrono::duration<double>(lead).count() * rate;
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

}  // namespace

std::optional<std::string> PlayerShared::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::size_t PlayerShared::queued() const {
  std::lock_guard lock(mutex_);
  return queue_.size() - std::min(position_, queue_.size());
}

bool PlayerShared::playing() const {
  std::lock_guard lock(mutex_);
  return live_ || position_ < queue_.size();
}

bool PlayerShared::sounding() const {
  std::lock_guard lock(mutex_);
  return sounding_;
}

void PlayerShared::release_queue() {
  // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
  std::vector<float>().swap(queue_);
  position_ = 0;
  sounding_ = false;
}

void PlayerShared::reset() {
  std::lock_guard lock(mutex_);
  release_queue();
  live_ = false;
  finished_ = false;
}

void close_player(PlayerShared& shared, std::string_view reason) {
  {
    std::lock_guard lock(shared.mutex_);
    // The first reason stays, so a later close cannot replace what waiting callers are told.
    if (!shared.closed_) shared.closed_ = std::string(reason);
  }
  shared.wake_.notify_all();
}

// Copies each mono sample to every channel of a frame until the buffer or the queue runs out. The
// result tells whether this call had sound to write; slots past the last sample are left
// untouched.
template <SampleFormat F>
bool fill_output(PlayerShared& s, std::span<std::byte> buffer, std::uint16_t channels, std::uint32_t rate,
                 const PlaybackTiming& timing) {
  std::unique_lock lock(s.mutex_);
  // A live play passes even with an empty queue, so that a source ending after its last sample was
  // drained still gets its end time set below.
  if (s.queue_.empty() && !s.live_) return false;
  const std::size_t per_frame = channels == 0 ? 1 : channels;
  const std::size_t slots = buffer.size() / sizeof(typename convert::Traits<F>::type);
  std::size_t slot = 0, written = 0;
  while (slot < slots && s.position_ < s.queue_.size()) {
    const float sample = s.queue_[s.position_++];
    for (std::size_t c = 0; c < per_frame && slot < slots; ++c, ++slot)
      convert::put<F>(buffer.data() + slot * sizeof(typename convert::Traits<F>::type), sample);
    ++written;
  }
  if (written > 0) s.sounding_ = true;
  // Samples remain, so the buffer is full and the burst goes on.
  if (s.position_ < s.queue_.size()) return true;
  if (s.live_ && !s.finished_) {
    // The source has more to come: keep the memory for the next block.
    s.queue_.clear();
    s.position_ = 0;
    return written > 0;
  }
  s.release_queue();
  s.live_ = false;
  // The end is estimated as now, plus the device's delay, plus the length of what this call wrote:
  // 480 frames at 48000 add 10 ms. A negative delay counts as zero.
  const auto ahead = std::max(timing.playback - timing.callback, Clock::duration::zero());
  s.ends_at_ = s.clock_.now() + ahead + seconds(static_cast<double>(written) / std::max<std::uint32_t>(rate, 1));
  // Unlocked before the notify so that the woken player does not run straight into a held mutex.
  lock.unlock();
  s.wake_.notify_all();
  return written > 0;
}

PlaybackCallback output_stream(std::shared_ptr<PlayerShared> shared, SampleFormat format, std::uint16_t channels,
                               std::uint32_t rate) {
  PlaybackCallback callback;
  with_format(format, [&]<SampleFormat F>() {
    // The lambda holds its own shared_ptr, so the state lives as long as the callback does. For a
    // DSD format with_format never runs this, and the callback stays default-constructed.
    callback = [shared, channels, rate](std::span<std::byte> buffer, const PlaybackTiming& timing) {
      return fill_output<F>(*shared, buffer, channels, rate, timing);
    };
  });
  return callback;
}

std::expected<void, std::string> Player::play(std::vector<float> samples) {
  PlayerShared& s = *shared_;
  std::unique_lock lock(s.mutex_);
  // Before any arithmetic on the rate: a link without output has rate 0 and is closed.
  if (s.closed_) return std::unexpected(*s.closed_);
  const auto length = seconds(static_cast<double>(samples.size()) / std::max<std::uint32_t>(rate_, 1));
  // A burst of 3 s gets 7 s to finish.
  const auto deadline = s.clock_.now() + 2 * length + 1s;
  s.queue_ = std::move(samples);
  s.position_ = 0;
  // Clears an end time left by an earlier play, which would otherwise end this one at once.
  s.ends_at_.reset();
  for (;;) {
    if (s.closed_) {
      s.release_queue();
      return std::unexpected(*s.closed_);
    }
    if (s.clock_.now() >= deadline) {
      s.release_queue();
      return std::unexpected(std::string(kStalled));
    }
    s.clock_.wait_until(lock, s.wake_, deadline);
    // Looked at before the close reason and the deadline, so a burst that was fully handed over
    // counts as played. A wake-up without an end time just goes round the loop.
    if (auto heard = std::exchange(s.ends_at_, std::nullopt)) {
      lock.unlock();
      sleep_until(s.clock_, *heard + kHeardMargin);
      return {};
    }
  }
}

std::expected<bool, std::string> Player::play_stream(ChunkSource source, const std::atomic<bool>& cancel) {
  return play_live(rate_, std::move(source), cancel, 500ms);
}

std::expected<bool, std::string> Player::play_live(std::uint32_t rate, ChunkSource source,
                                                   const std::atomic<bool>& stop, Clock::duration lead) {
  PlayerShared& s = *shared_;
  Clock& clock = s.clock_;
  // At least one sample ahead, so that a lead of 0 still plays.
  const std::uint64_t ahead = std::max<std::uint64_t>(lead_samples(lead, rate), 1);
  {
    std::lock_guard lock(s.mutex_);
    if (s.closed_) return std::unexpected(*s.closed_);
    s.release_queue();
    s.ends_at_.reset();
    s.live_ = true;
    s.finished_ = false;
  }
  auto last_progress = clock.now();
  std::size_t seen = 0;
  bool ended = false;
  if (stop) {
    s.reset();
    return false;
  }

  while (!ended) {
    std::size_t n, p;
    {
      std::lock_guard lock(s.mutex_);
      if (s.closed_) return std::unexpected(*s.closed_);
      n = s.queue_.size();
      p = s.position_;
    }
    // A changed position means the callback took samples. If it stands still while unplayed
    // samples wait (n differs from it), the stall clock runs; an empty queue is no stall.
    if (p != seen) {
      last_progress = clock.now();
      seen = p;
    } else if (n != seen && clock.now() - last_progress > kStallLimit) {
      s.reset();
      return std::unexpected(std::string(kStalled));
    }
    // The source is called without the mutex held, so a slow one does not block the callback.
    if (n - p >= ahead) {
      clock.sleep_for(10ms);
    } else if (auto block = source()) {
      {
        std::lock_guard lock(s.mutex_);
        // What has been played is counted now, under the lock: the callback may have moved on
        // (or used the queue up) since the look above.
        s.queue_.erase(s.queue_.begin(), s.queue_.begin() + static_cast<std::ptrdiff_t>(s.position_));
        s.position_ = 0;
        s.queue_.insert(s.queue_.end(), block->begin(), block->end());
      }
      // Restarted so that time spent inside the source is not counted against the device; seen
      // follows the position back to 0.
      last_progress = clock.now();
      seen = 0;
    } else {
      ended = true;
      {
        std::lock_guard lock(s.mutex_);
        s.finished_ = true;
      }
      s.wake_.notify_all();
    }
    if (stop) {
      s.reset();
      return false;
    }
  }

  std::size_t remaining;
  {
    std::lock_guard lock(s.mutex_);
    remaining = s.queue_.size() - std::min(s.position_, s.queue_.size());
  }
  // The time limit covers only what is still queued: 24000 samples at 48000 last 0.5 s and get 2
  // s.
  const auto deadline =
      clock.now() + 2 * seconds(static_cast<double>(remaining) / std::max<std::uint32_t>(rate, 1)) + 1s;
  std::unique_lock lock(s.mutex_);
  for (;;) {
    if (auto heard = std::exchange(s.ends_at_, std::nullopt)) {
      lock.unlock();
      sleep_until(clock, *heard + kHeardMargin);
      return true;
    }
    if (stop) {
      // reset() locks the mutex itself, so it must be free here.
      lock.unlock();
      s.reset();
      return false;
    }
    if (s.closed_) return std::unexpected(*s.closed_);
    if (clock.now() >= deadline) {
      lock.unlock();
      s.reset();
      return std::unexpected(std::string(kStalled));
    }
    // Wakes at least every 50 ms because setting the stop flag does not by itself signal wake_.
    clock.wait_until(lock, s.wake_, clock.now() + 50ms);
  }
}

}  // namespace modem::audio
