#pragma once
// The receive side of one modem as a block-in, frames-out object: the demodulator bank, the
// removal of duplicate frames, the counters, channel-busy detection and the FCS-error rule.
// The owner feeds it blocks of mono float samples at the input rate, in order, and sends on
// what `process` gives back; it keeps no threads and does no I/O.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "afsk_modem/candidate.hpp"
#include "afsk_modem/demodulator.hpp"
#include "afsk_modem/mode.hpp"
#include "afsk_modem/profile.hpp"

namespace afsk_modem {

struct ReceivedFrame {
  std::vector<std::uint8_t> bytes;   // the AX.25 frame without FCS
  const fx25::Code* fx25 = nullptr;  // the FX.25 code it came in, none for plain HDLC
  unsigned corrected = 0;            // bytes Reed-Solomon corrected
  bool repaired = false;             // bit repair produced it
  double offset_hz = 0.0;            // tone-offset estimate of the demodulator that found it
  std::size_t demodulator = 0;
};

struct BlockResult {
  std::vector<ReceivedFrame> frames;     // new frames, in order
  std::optional<std::string> fx25_note;  // "FX.25 RS(n,k) corrected N bytes", the block's last
};

struct ReceiveCounters {
  std::uint32_t frames_decoded = 0;
  std::uint32_t frames_repaired = 0;
  std::uint32_t frames_fx25 = 0;
  std::uint32_t frames_fx25_corrected = 0;
  std::uint32_t fcs_errors = 0;
};

struct RecentFrame {
  std::vector<std::uint8_t> bytes;
  std::int64_t heard_at;    // sample clock at the start of the block that accepted it
  std::int64_t keep_until;  // heard_at plus its de-duplication window
};

class Decimator;

class Receiver {
 public:
  // The input rates the bank is made for: from the lowest that sound devices offer, whose half
  // still clears the 2200 Hz tone, to the highest, beyond which the filters only cost time.
  static constexpr std::uint64_t kMinRate = 8000;
  static constexpr std::uint64_t kMaxRate = 192000;
  // A rate from outside (a file's header, a device) is checked here before a receiver is
  // built: "sample rate {} Hz is outside 8000..192000 Hz".
  static std::expected<void, std::string> check_rate(std::uint64_t rate);

  // The profile set of the mode for `effort`, at `input_rate` Hz.
  Receiver(const ModeParams& mode, Effort effort, std::uint64_t input_rate);
  Receiver(const ModeParams& mode, const std::vector<Profile>& profiles, std::uint64_t input_rate);
  Receiver(Receiver&&) noexcept;
  Receiver& operator=(Receiver&&) noexcept;
  ~Receiver();

  // Runs one block through the bank and gives the frames not heard before.
  BlockResult process(std::span<const float> block);
  // Time that passed on the air while the input gave no samples (a sound server that stops a
  // source while nothing plays into it): the clock moves on by `samples` without running the
  // bank, so that a frame heard again after the pause is new and the channel falls quiet.
  void skip(std::uint64_t samples);

  const ModeParams& mode() const { return mode_; }
  std::uint64_t input_rate() const { return input_rate_; }
  const std::vector<Demodulator>& demodulators() const { return demodulators_; }
  std::size_t front_ends() const { return demodulators_.size(); }
  std::size_t decoders() const;

  const ReceiveCounters& counters() const { return counters_; }
  // The largest smoothed level of the front ends, at least 0.
  float signal_level() const;
  std::optional<double> last_offset_hz() const { return last_offset_hz_; }
  std::int64_t sample_clock() const { return sample_clock_; }
  std::int64_t busy_until() const { return busy_until_; }
  bool channel_busy() const { return sample_clock_ < busy_until_; }
  std::int64_t recent_horizon() const { return recent_horizon_; }
  const std::deque<RecentFrame>& recent_frames() const { return recent_frames_; }

 private:
  void accept(Candidate& c, std::int64_t now, BlockResult& result);
  void count_errors(std::size_t block_len, std::uint32_t decoded_before);

  ModeParams mode_;
  std::uint64_t input_rate_;
  std::vector<Demodulator> demodulators_;
  // Per demodulator, the earlier one whose front end it shares, and how much of it.
  static constexpr std::size_t kNoTwin = SIZE_MAX;
  struct Twin {
    std::size_t index;
    Demodulator::Shared shared;
  };
  std::vector<Twin> twins_;
  // Every demodulator's DC blocker and decimating low-pass are alike: they run once, here.
  std::unique_ptr<Decimator> decimator_;
  std::vector<float> decimated_;
  std::vector<Candidate> candidates_;
  std::deque<RecentFrame> recent_frames_;
  std::int64_t recent_horizon_;
  std::int64_t sample_clock_ = 0;
  std::uint64_t activity_total_ = 0;
  std::int64_t busy_until_ = 0;
  std::uint64_t error_candidates_total_ = 0;
  std::int64_t error_holdoff_until_ = 0;
  std::int64_t last_error_at_ = -1;
  std::int64_t last_decode_at_ = -1;
  ReceiveCounters counters_;
  std::optional<double> last_offset_hz_;
};

}  // namespace afsk_modem
