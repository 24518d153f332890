#pragma once
// What one modem's receive and transmit sides share, behind the transmit controller's record
// lock: the receive side with its bank, clock, busy state and counters; the KISS deframer and
// parameters; and the transmit settings.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "afsk_modem/kiss.hpp"
#include "afsk_modem/mode.hpp"
#include "afsk_modem/receiver.hpp"

namespace afsk_modem {

struct ModemRecord {
  // `receiver` gives the mode and the input rate; KISS parameters start at TXDELAY 50,
  // TXtail 3, P 63, SlotTime 10.
  ModemRecord(Receiver receiver, std::uint32_t output_rate, double tx_amplitude, std::uint8_t fx25_check_bytes);

  // The demodulator bank, de-duplication list, sample clock, busy state, error bookkeeping,
  // counters and last offset of the receive side.
  Receiver receiver;
  kiss::Deframer deframer;
  ModeParams mode;     // read by the receive side, the flag counts and the clear-channel wait
  ModeParams tx_mode;  // read by the modulator
  std::uint32_t output_rate;
  std::uint64_t input_rate;
  double tx_amplitude;
  kiss::Params params;
  std::uint8_t fx25_check_bytes;  // 0: plain AX.25

  bool channel_busy() const { return receiver.channel_busy(); }
};

// The page's txAmplitude: 0.6 when absent, then clamped to 0..1.
double transmit_amplitude(std::optional<double> requested);

// One write's KISS bytes through the deframer and the parameter rules, then the burst of its
// data frames with the settings in force afterwards: its samples, or nothing when the write
// held no data frame. The caller holds the record lock.
std::optional<std::vector<float>> encode_write(ModemRecord& record, std::span<const std::uint8_t> kiss_bytes);

// The samples of one burst of `frames` with the record's settings.
std::vector<float> encode_frames(const ModemRecord& record, std::span<const std::vector<std::uint8_t>> frames);

}  // namespace afsk_modem
