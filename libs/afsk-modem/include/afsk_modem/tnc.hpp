#pragma once
// The transmit controller of one modem: slot-timed p-persistence clear-channel wait, keying
// under the watchdog, play, unkey, and the count of bursts sent. It holds the modem record
// behind the record lock. One transmission at a time: the `io` lock is held for a whole one.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "afsk_modem/clock.hpp"
#include "afsk_modem/keyer.hpp"
#include "afsk_modem/modem_record.hpp"
#include "afsk_modem/transmit_io.hpp"

namespace afsk_modem {

class Tnc {
 public:
  static constexpr std::chrono::seconds kBusyLimit{10};  // ×3 for "hf300"
  static constexpr std::chrono::seconds kMinKey{15};
  static constexpr std::chrono::seconds kMaxKey{600};

  // `keyer` is none for VOX. The persistence draws are seeded from the clock's wall time.
  Tnc(std::unique_ptr<Output> output, std::unique_ptr<Keyer> keyer, Note note, ModemRecord record,
      Clock& clock = Clock::system());
  // Lets the output go first, then stops the keyer, which unkeys.
  ~Tnc();
  Tnc(const Tnc&) = delete;
  Tnc& operator=(const Tnc&) = delete;

  // The record under its lock, for as long as the returned object lives.
  class Locked {
   public:
    ModemRecord& operator*() const { return record_; }
    ModemRecord* operator->() const { return &record_; }

   private:
    friend class Tnc;
    Locked(std::mutex& m, ModemRecord& r) : lock_(m), record_(r) {}
    std::unique_lock<std::mutex> lock_;
    ModemRecord& record_;
  };
  Locked record();

  // One write's KISS bytes: deframed, parameters applied and the data frames encoded under the
  // record lock, then sent as one burst. Success also when the write held no data frame (then
  // nothing is keyed).
  std::expected<void, std::string> write(std::span<const std::uint8_t> kiss_bytes);

  // One packet burst; `t0` is when the write was asked for, from which the busy limit counts.
  std::expected<void, std::string> transmit(std::vector<float> samples, Clock::time_point t0);

  // One streamed transmission keyed for at most clamp(limit, 15 s, 600 s); false when
  // `cancel` ended it (or was set before keying). `cancel` is also seen while the stream waits
  // for another transmission to end and for a clear channel, so a cancelled stream never keys.
  std::expected<bool, std::string> transmit_stream(Clock::duration limit, ChunkSource source, const std::atomic<bool>& cancel);

  // Waits for a clear slot, at most the busy limit from `start`. Gives up at once, as if the
  // channel were clear, when `cancel` is set; the caller looks at it again.
  std::expected<void, std::string> await_clear_channel(Clock::time_point start, const std::atomic<bool>* cancel = nullptr);

  // Set when the modem leaves the registry; never cleared. A transmission it drops answers
  // `reason` (why the modem ended by itself, such as its sound device stopping) or, without
  // one, "the modem is not running". The first stop's reason stays.
  void stop(std::optional<std::string> reason = std::nullopt);
  // True once no transmission holds the controller (the last one has unkeyed), waiting until
  // `deadline` at most. After stop() none keys again.
  bool idle_by(std::chrono::steady_clock::time_point deadline);
  bool stopped() const { return stopped_; }
  bool transmitting() const { return transmitting_; }
  std::uint32_t bursts_sent() const { return bursts_sent_; }
  Clock& clock() { return clock_; }

 private:
  friend class Burst;
  bool draw(std::uint32_t persistence);
  // What a transmission dropped by the stop answers.
  std::string stopped_text() const;

  Clock& clock_;
  Note note_;
  std::mutex rng_mutex_;
  std::uint64_t rng_;
  std::mutex record_mutex_;
  ModemRecord record_;
  std::mutex io_mutex_;  // held for a whole transmission; taken before the record lock
  std::unique_ptr<Output> output_;
  std::unique_ptr<Keyer> keyer_;
  std::atomic<std::uint32_t> bursts_sent_{0};
  std::atomic<bool> transmitting_{false};
  std::atomic<bool> stopped_{false};  // set under stop_mutex_, after stop_reason_
  mutable std::mutex stop_mutex_;
  std::optional<std::string> stop_reason_;
};

}  // namespace afsk_modem
