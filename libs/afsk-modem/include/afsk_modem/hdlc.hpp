#pragma once
// HDLC receive for one slice: flags, bit stuffing, abort, FCS, preamble detection, and a
// repair search that flips the least certain line bits of a frame whose FCS failed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "afsk_modem/framing.hpp"

namespace afsk_modem {

struct SliceCounters;
struct BitSink;
class Fx25Collector;

struct RepairSettings {
  unsigned singles = 32;      // weakest bits tried one at a time
  unsigned pair_pool = 12;    // of which the first this many in pairs
  unsigned triple_pool = 6;   // and the first this many in threes
  unsigned minimum_flags = 1; // flags that must open a frame for it to be judged
  bool enabled = true;
};

inline constexpr std::size_t kMaxLineBits = 4923;
inline constexpr std::size_t kMinRepairBits = 144;

// Working memory of the repair search, shared by the slices of one demodulator.
struct RepairScratch {
  std::array<std::uint8_t, kMaxLineBits> data;
  std::array<std::uint8_t, kMaxLineBits> run_before;
  std::array<std::uint16_t, kMaxLineBits> out_before;
  std::array<std::uint8_t, kMaxLineBits> byte_before;   // the byte being filled
  std::array<std::uint8_t, kMaxLineBits / 8 + 1> bytes;  // the frame as recorded
};

class HdlcDecoder {
 public:
  HdlcDecoder();

  // One sampled bit: its line level, its data bit and its confidence. Inline, as it runs for
  // every bit of every slice; flags and whole bytes go out of line.
  void push(int level, unsigned data, float confidence, SliceCounters& counters, const Fx25Collector& fx25,
            BitSink& sink) {
    flag_register_ = (flag_register_ >> 1) | (data << 7);
    if (bits_since_flag_ != UINT32_MAX) ++bits_since_flag_;
    if (in_frame_ && recorded_ < kMaxLineBits) {
      levels_[recorded_] = static_cast<std::uint8_t>(level);
      confidences_[recorded_] = confidence;
      ++recorded_;
    }
    if (flag_register_ == kHdlcFlag) {
      on_flag(level, counters, fx25, sink);
      return;
    }
    if (data == 0) {
      const bool stuffed = ones_ == 5;
      ones_ = 0;
      if (!stuffed && in_frame_) add_bit(0, counters);
    } else if (++ones_ == 7) {
      in_frame_ = false;
      preamble_ = false;
      consecutive_flags_ = 0;
    } else if (in_frame_) {
      add_bit(1, counters);
    }
  }

  // Re-decodes the first `nbits` recorded line bits of the current frame: the frame without
  // FCS when they end on a byte boundary with kMinFrameBytes or more, a good FCS and
  // plausible addresses.
  std::optional<std::vector<std::uint8_t>> decode_candidate(std::size_t nbits) const;
  // Where the decoding of the recorded bits stood before line bit `at`: the run of ones, the
  // data bits put out (`bits`, whole bytes in `bytes`) and the byte being filled.
  struct Resume {
    std::size_t at = 0;
    unsigned ones = 0;
    unsigned bits = 0;
    unsigned byte = 0;
    const std::uint8_t* bytes = nullptr;
  };
  // The same, taking up from that state: the bits before `at` must be as they were when it was
  // taken.
  std::optional<std::vector<std::uint8_t>> decode_candidate(std::size_t nbits, const Resume& from) const;

  // The line bits recorded for the current frame (the repair search flips them).
  std::uint8_t* levels() { return levels_.get(); }
  const float* confidences() const { return confidences_.get(); }
  std::size_t recorded() const { return recorded_; }
  int frame_start_level() const { return frame_start_level_; }
  bool preamble_seen() const { return preamble_; }

  RepairSettings settings;

 private:
  void add_bit(unsigned bit, SliceCounters& counters) {
    byte_ = (byte_ >> 1) | (bit << 7);
    if (++byte_bits_ == 8) end_byte(counters);
  }
  void end_byte(SliceCounters& counters);
  void on_flag(int level, SliceCounters& counters, const Fx25Collector& fx25, BitSink& sink);
  void close_frame(SliceCounters& counters, const Fx25Collector& fx25, BitSink& sink);

  unsigned flag_register_ = 0;
  std::uint32_t bits_since_flag_ = 0;
  std::uint32_t consecutive_flags_ = 0;
  std::uint32_t flags_before_frame_ = 0;
  bool in_frame_ = false;
  bool preamble_ = false;
  std::uint32_t ones_ = 0;
  unsigned byte_ = 0;
  unsigned byte_bits_ = 0;
  std::size_t frame_len_ = 0;
  std::size_t recorded_ = 0;
  int frame_start_level_ = 1;
  std::int64_t frame_start_ = 0;
  std::unique_ptr<std::uint8_t[]> frame_;
  std::unique_ptr<std::uint8_t[]> levels_;
  std::unique_ptr<float[]> confidences_;
  mutable std::unique_ptr<std::uint8_t[]> redecode_;
};

}  // namespace afsk_modem
