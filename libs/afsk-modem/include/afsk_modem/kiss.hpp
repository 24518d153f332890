#pragma once
// KISS, the modem's byte format towards the page in both directions: the deframer that
// persists across writes, the four parameters and what each deframed frame does, and the
// data frame the receive side sends.

#include <cstdint>
#include <span>
#include <vector>

namespace afsk_modem::kiss {

inline constexpr std::uint8_t kFend = 0xC0;
inline constexpr std::uint8_t kFesc = 0xDB;
inline constexpr std::uint8_t kTfend = 0xDC;
inline constexpr std::uint8_t kTfesc = 0xDD;

// The frame being collected may hold this many bytes, command byte included.
inline constexpr std::size_t kMaxFrame = 4096;

enum Command : std::uint8_t { kData = 0, kTxDelay = 1, kPersistence = 2, kSlotTime = 3, kTxTail = 4 };

struct KissFrame {
  std::uint8_t port = 0;     // high nibble of the command byte; read, never used
  std::uint8_t command = 0;  // low nibble
  std::vector<std::uint8_t> payload;
};

// TXDELAY, SlotTime and TXtail in 10 ms, P as a persistence value 0..255.
struct Params {
  std::uint32_t tx_delay = 50;
  std::uint32_t tx_tail = 3;
  std::uint32_t persistence = 63;
  std::uint32_t slot_time = 10;
};

class Deframer {
 public:
  // Feeds bytes and gives the frames they complete, in order. Bytes after the last FEND stay
  // for the next call.
  std::vector<KissFrame> push(std::span<const std::uint8_t> bytes);

  // Adds one byte to the frame being collected; a frame that outgrows `kMaxFrame` is dropped
  // up to the next FEND.
  void append(std::uint8_t byte);

  std::size_t buffered() const { return buffer_.size(); }
  bool in_frame() const { return in_frame_; }
  bool escape() const { return escape_; }

 private:
  std::vector<std::uint8_t> buffer_;
  bool in_frame_ = false;
  bool escape_ = false;
};

// Applies deframed frames in order: parameter frames change `params`, data frames with a
// payload are collected and given back; everything else is ignored.
std::vector<std::vector<std::uint8_t>> apply(std::vector<KissFrame> frames, Params& params);

// FEND, 0x00 (port 0, data), the escaped frame, FEND.
std::vector<std::uint8_t> data_frame(std::span<const std::uint8_t> frame);

}  // namespace afsk_modem::kiss
