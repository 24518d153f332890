#pragma once
// The transmit side's bit stream: flags, frames with their FCS and zero-bit insertion, FX.25
// blocks, and the NRZI line levels of a whole burst (one byte per bit, 0 or 1).

#include <cstdint>
#include <span>
#include <vector>

#include "afsk_modem/fx25.hpp"

namespace afsk_modem::hdlc_encoder {

// NRZI line coding: a 0 changes the level, a 1 keeps it. Every burst starts at level 1.
class Nrzi {
 public:
  explicit Nrzi(std::vector<std::uint8_t>& levels) : levels_(levels) {}
  void emit(std::uint8_t bit) {
    if (bit == 0) level_ ^= 1;
    levels_.push_back(level_);
  }
  void emit_byte(std::uint8_t byte) {
    for (int i = 0; i < 8; ++i) emit((byte >> i) & 1);
  }

 private:
  std::vector<std::uint8_t>& levels_;
  std::uint8_t level_ = 1;
};

// Flags for a KISS time parameter (10 ms units) at `baud`: ceil(param × round(baud / 100) / 8),
// at least `minimum`.
std::uint64_t flag_count(std::uint32_t param, double baud, std::uint64_t minimum);

// One frame (without FCS) with its FCS, bit-stuffed, without flags: one bit per byte.
std::vector<std::uint8_t> frame_bits(std::span<const std::uint8_t> frame);

struct BurstSettings {
  std::uint32_t tx_delay = 50;  // KISS TXDELAY, 10 ms units
  std::uint32_t tx_tail = 3;    // KISS TXtail
  std::uint8_t fx25_check_bytes = 0;  // 0: plain AX.25
  double baud = 1200.0;
};

// The FX.25 code that serves every frame of a write whose longest frame, between its flags,
// takes `longest` bytes: the most check bytes allowed (64, 32, 16) for which a code with
// k >= longest exists, the shortest such code. None: the write goes as plain AX.25.
const fx25::Code* choose_code(std::uint8_t check_bytes, std::size_t longest);

// The NRZI levels of one burst: preamble flags, the frames as plain HDLC or FX.25 blocks, tail
// flags. `frames` are AX.25 frames without FCS, each at least one byte.
std::vector<std::uint8_t> encode_burst(std::span<const std::vector<std::uint8_t>> frames, const BurstSettings& settings);

}  // namespace afsk_modem::hdlc_encoder
