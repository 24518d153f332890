#pragma once
// The output side of an audio link: plays mono float samples on the link's sound output and
// tells its caller when the last one has been heard. It owns no thread: samples wait in a
// queue that the output stream's data callback drains, and callers sleep until that callback
// (or the closing link) wakes them.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "afsk_modem/clock.hpp"
#include "afsk_modem/transmit_io.hpp"
#include "modem/audio/audio_host.hpp"

namespace modem::audio {

using afsk_modem::ChunkSource;
using Clock = afsk_modem::Clock;

inline constexpr std::string_view kStalled = "the sound output stopped taking audio during the transmission";

// The state every handle of one output shares with its data callback and its link.
class PlayerShared {
 public:
  explicit PlayerShared(Clock& clock) : clock_(clock) {}

  // Whether a close reason is set, and which.
  std::optional<std::string> closed() const;
  // Samples still queued for playing.
  std::size_t queued() const;
  // A play is under way: samples wait, or a live source feeds the queue.
  bool playing() const;
  // A play has sent some of its sound to the output and has more to send: a device that runs
  // dry now puts silence inside the burst.
  bool sounding() const;

 private:
  friend class Player;
  friend void close_player(PlayerShared& shared, std::string_view reason);
  template <SampleFormat F>
  friend bool fill_output(PlayerShared& shared, std::span<std::byte> buffer, std::uint16_t channels, std::uint32_t rate,
                          const PlaybackTiming& timing);

  void release_queue();  // caller holds mutex_
  void reset();          // takes mutex_

  Clock& clock_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  // Guarded by mutex_:
  std::vector<float> queue_;
  std::optional<std::string> closed_;  // once set, never changes
  std::optional<Clock::time_point> ends_at_;
  std::size_t position_ = 0;
  bool live_ = false;
  bool finished_ = false;
  bool sounding_ = false;
};

// Marks the output as ended with `reason` unless it already has one, and wakes every waiter.
void close_player(PlayerShared& shared, std::string_view reason);

// The playback data callback of a stream in `format`, feeding it from `shared`.
PlaybackCallback output_stream(std::shared_ptr<PlayerShared> shared, SampleFormat format, std::uint16_t channels,
                               std::uint32_t rate);

// A cheap handle; copies play on the same output. One caller plays at a time.
class Player final : public afsk_modem::Output {
 public:
  Player(std::shared_ptr<PlayerShared> shared, std::uint32_t rate) : shared_(std::move(shared)), rate_(rate) {}

  // The whole burst; returns about 30 ms after its last sample is heard, or the close reason,
  // or the stall text when it has not been heard by twice its length plus a second.
  std::expected<void, std::string> play(std::vector<float> samples) override;
  // `play_live` with a lead of half a second.
  std::expected<bool, std::string> play_stream(ChunkSource source, const std::atomic<bool>& cancel) override;
  // Plays what `source` yields, asking for more only while less than `lead` is queued. True
  // when the source ended and all was heard, false when `stop` ended it.
  std::expected<bool, std::string> play_live(std::uint32_t rate, ChunkSource source, const std::atomic<bool>& stop,
                                             Clock::duration lead);

  std::uint32_t rate() const { return rate_; }
  const std::shared_ptr<PlayerShared>& shared() const { return shared_; }

 private:
  std::shared_ptr<PlayerShared> shared_;
  std::uint32_t rate_;
};

}  // namespace modem::audio
