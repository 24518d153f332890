/*
 * Joins a receiver with its transmit settings and turns KISS bytes into audio samples, by way of
 * frames, line levels and tones. encode_write changes the record's deframer and parameters, so the
 * writes of one stream must come in order.
 */
#include "afsk_modem/modem_record.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "afsk_modem/hdlc_encoder.hpp"
#include "afsk_modem/modulator.hpp"

namespace afsk_modem {

ModemRecord::ModemRecord(Receiver rx, std::uint32_t output_rate_hz, double amplitude, std::uint8_t check_bytes)
    : receiver(std::move(rx)),
      mode(receiver.mode()),
      tx_mode(receiver.mode()),
      output_rate(output_rate_hz),
      input_rate(receiver.input_rate()),
      tx_amplitude(amplitude),
      fx25_check_bytes(check_bytes) {}

double transmit_amplitude(std::optional<double> requested) {
  const double a = requested.value_or(0.6);
  // NaN counts as 0, as max(0, a) with a NaN gives the other operand.
  if (std::isnan(a)) return 0.0;
  return std::min(1.0, std::max(0.0, a));
}

std::vector<float> encode_frames(const ModemRecord& record, std::span<const std::vector<std::uint8_t>> frames) {
  const hdlc_encoder::BurstSettings settings{record.params.tx_delay, record.params.tx_tail, record.fx25_check_bytes,
                                            record.mode.baud};
  const auto levels = hdlc_encoder::encode_burst(frames, settings);
  return modulate(levels, record.output_rate, record.tx_mode, record.tx_amplitude);
}

std::optional<std::vector<float>> encode_write(ModemRecord& record, std::span<const std::uint8_t> kiss_bytes) {
  // All settings in a write are applied before any of its frames is encoded, even a frame that
  // precedes them. A write that completes no data frame yields nullopt.
  auto frames = kiss::apply(record.deframer.push(kiss_bytes), record.params);
  if (frames.empty()) return std::nullopt;
  return encode_frames(record, frames);
}

}  // namespace afsk_modem
