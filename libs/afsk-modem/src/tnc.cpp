/*
 * Sends packets and longer sample streams, one transmission at a time. write() encodes its bytes
 * under the record lock and passes the samples to transmit(), while transmit_stream() plays chunks
 * from a source. Both hold io_mutex_, wait in await_clear_channel(), then keep a Burst alive while
 * they key, play and unkey. The record has its own lock, taken only for short reads and encoding,
 * so neither the channel wait nor playback holds it.
 */
#include "afsk_modem/tnc.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include <fmt/format.h>

namespace afsk_modem {
namespace {

const std::string kNotRunning = "the modem is not running";

Clock::duration clamp_key(Clock::duration limit) {
  return std::clamp<Clock::duration>(limit, Tnc::kMinKey, Tnc::kMaxKey);
}

}  // namespace

// One transmission from the clear channel to the unkey: unkeys when dropped, whatever ended
// the transmission.
class Burst {
 public:
  explicit Burst(Tnc& tnc) : tnc_(tnc) { tnc_.transmitting_ = true; }
  // An error here can only go to note_, since a destructor returns nothing. After an explicit
  // unkey() this finds armed_ false and leaves the keyer alone.
  ~Burst() {
    if (auto result = unkey(); !result && tnc_.note_) tnc_.note_(result.error());
  }
  std::expected<void, std::string> unkey() {
    tnc_.transmitting_ = false;
    if (!armed_) return {};
    // Disarmed before the keyer is called, so an unkey that fails is reported once and not tried
    // again by the destructor.
    armed_ = false;
    if (!tnc_.keyer_) return {};
    return tnc_.keyer_->key_for(false, {});
  }

 private:
  Tnc& tnc_;
  bool armed_ = true;
};

Tnc::Tnc(std::unique_ptr<Output> output, std::unique_ptr<Keyer> keyer, Note note, ModemRecord record, Clock& clock)
    : clock_(clock),
      note_(std::move(note)),
      record_(std::move(record)),
      output_(std::move(output)),
      keyer_(std::move(keyer)) {
  const std::int64_t ns = clock_.wall_ns();
  // The low bit is forced on because a xorshift state of 0 would yield 0 forever.
  rng_ = ns < 0 ? 1 : (static_cast<std::uint64_t>(ns) | 1);
}

Tnc::~Tnc() {
  output_.reset();
  keyer_.reset();
}

Tnc::Locked Tnc::record() { return Locked(record_mutex_, record_); }

void Tnc::stop(std::optional<std::string> reason) {
  std::lock_guard lock(stop_mutex_);
  if (stopped_) return;
  // The first stop wins and later reasons are dropped. stopped_ is read without this mutex, but
  // stopped_text() takes it, so whoever sees the flag also finds the reason.
  stop_reason_ = std::move(reason);
  stopped_ = true;
}

std::string Tnc::stopped_text() const {
  std::lock_guard lock(stop_mutex_);
  return stop_reason_.value_or(kNotRunning);
}

bool Tnc::idle_by(std::chrono::steady_clock::time_point deadline) {
  // Looked at now and then rather than waited for with a timed lock: a transmission ends in
  // real time anyway, and this keeps the controller's one lock a plain one.
  for (;;) {
    // Tried once even when the deadline has passed. The lock is released on return, so true means
    // idle at that moment, not reserved.
    if (std::unique_lock io(io_mutex_, std::try_to_lock); io.owns_lock()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool Tnc::draw(std::uint32_t persistence) {
  std::lock_guard lock(rng_mutex_);
  std::uint64_t x = rng_;
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  rng_ = x;
  // Compares a number from 0 to 255 with persistence: 63 passes 64 values of 256, a chance of one
  // in four, and 255 or more passes always.
  return ((x & 0xFFFFFFFFu) >> 24) <= persistence;
}

// Success also covers a cancelled wait, so a caller that passes `cancel` must look at it again
// before keying.
std::expected<void, std::string> Tnc::await_clear_channel(Clock::time_point start, const std::atomic<bool>* cancel) {
  std::uint32_t slot_time, persistence;
  int factor;
  {
    auto r = record();
    slot_time = r->params.slot_time;
    persistence = r->params.persistence;
    factor = r->mode.name == "hf300" ? 3 : 1;
  }
  // slot_time counts steps of 10 ms: 10 gives 100 ms, 0 is raised to 10 ms and anything above 50
  // is held at 500 ms. The product is taken in 64 bits so a large setting can't wrap.
  const auto slot = std::chrono::milliseconds(std::clamp<std::uint64_t>(std::uint64_t{slot_time} * 10, 10, 500));
  const auto limit = kBusyLimit * factor;
  const auto deadline = start + limit;
  for (;;) {
    // `start` predates the caller's wait for io_mutex_, so that wait uses up the same allowance.
    if (clock_.now() >= deadline) break;
    if (stopped_) return std::unexpected(stopped_text());
    if (cancel && *cancel) return {};
    bool busy;
    {
      auto r = record();
      busy = r->channel_busy();
    }
    // A free channel alone is not enough: a lost draw waits another slot, which keeps stations
    // waiting on the same channel from all starting at once.
    if (!busy && draw(persistence)) return {};
    clock_.sleep_for(slot);
  }
  std::string error = fmt::format("the channel was busy for {} seconds", limit.count());
  if (note_) note_(fmt::format("{}: the packet was not transmitted", error));
  return std::unexpected(std::move(error));
}

std::expected<void, std::string> Tnc::write(std::span<const std::uint8_t> kiss_bytes) {
  if (stopped_) return std::unexpected(stopped_text());
  const auto t0 = clock_.now();
  std::optional<std::vector<float>> samples;
  {
    auto r = record();
    samples = encode_write(*r, kiss_bytes);
  }
  // Nothing to transmit counts as success, without touching the channel.
  if (!samples) return {};
  return transmit(std::move(*samples), t0);
}

std::expected<void, std::string> Tnc::transmit(std::vector<float> samples, Clock::time_point t0) {
  std::lock_guard io(io_mutex_);
  if (stopped_) return std::unexpected(stopped_text());
  if (auto clear = await_clear_channel(t0); !clear) return clear;
  // Made before keying, so a failed key_for(true) is still followed by an unkey.
  Burst burst(*this);
  if (keyer_) {
    std::uint32_t rate;
    {
      auto r = record();
      rate = r->output_rate;
    }
    // A rate of 0 plays nothing; the longest limit then applies.
    const double seconds = rate == 0 ? 1e9 : static_cast<double>(samples.size()) / rate;
    // The cap keeps the conversion to clock ticks in range: 1e9 seconds is 1e18 ns, which fits in
    // 64 bits.
    const auto burst_time = std::chrono::duration<double>(std::min(seconds, 1e9));
    const auto limit = std::chrono::duration_cast<Clock::duration>(burst_time + std::chrono::seconds(3));
    if (auto keyed = keyer_->key_for(true, clamp_key(limit)); !keyed) return keyed;
  }
  auto played = output_->play(std::move(samples));
  // Unkeyed here rather than left to the destructor, so that its error can be returned; a playback
  // error takes precedence.
  auto unkeyed = burst.unkey();
  if (!played) return played;
  if (!unkeyed) return unkeyed;
  ++bursts_sent_;
  return {};
}

std::expected<bool, std::string> Tnc::transmit_stream(Clock::duration limit, ChunkSource source,
                                                      const std::atomic<bool>& cancel) {
  if (stopped_) return std::unexpected(stopped_text());
  const auto t0 = clock_.now();
  // A packet burst may hold the controller for its clear-channel wait and its play; a stop
  // meanwhile ends the wait instead of keying afterwards.
  std::unique_lock io(io_mutex_, std::defer_lock);
  while (!io.try_lock()) {
    if (cancel) return false;
    if (stopped_) return std::unexpected(stopped_text());
    // The other transmission ends in real time, whatever clock this controller keeps.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (stopped_) return std::unexpected(stopped_text());
  if (auto clear = await_clear_channel(t0, &cancel); !clear) return std::unexpected(std::move(clear.error()));
  // Cancelling during the channel wait comes back as success, and is turned into false here before
  // anything is keyed.
  if (cancel) return false;
  Burst burst(*this);
  if (keyer_)
    if (auto keyed = keyer_->key_for(true, clamp_key(limit)); !keyed) return std::unexpected(std::move(keyed.error()));
  auto played = output_->play_stream(std::move(source), cancel);
  auto unkeyed = burst.unkey();
  if (!played) return played;
  if (!unkeyed) return std::unexpected(std::move(unkeyed.error()));
  return *played;
}

}  // namespace afsk_modem
