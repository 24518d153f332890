/*
 * Turns the bytes between two flags into a candidate if their FCS holds, tries to repair the frame
 * if not, and otherwise counts an error. on_flag closes the frame in progress and opens the next,
 * while end_byte stores the bytes in between. decode_candidate decodes the recorded line levels
 * anew into a separate buffer, so the running frame is left alone.
 */
#include "afsk_modem/hdlc.hpp"

#include <algorithm>
#include <span>

#include "afsk_modem/ax25_sanity.hpp"
#include "afsk_modem/fcs.hpp"
#include "afsk_modem/slice_decoder.hpp"
#include "repair.hpp"

namespace afsk_modem {

HdlcDecoder::HdlcDecoder()
    : frame_(new std::uint8_t[kMaxFrameBytes]),
      levels_(new std::uint8_t[kMaxLineBits]),
      confidences_(new float[kMaxLineBits]),
      redecode_(new std::uint8_t[kMaxFrameBytes]) {}

void HdlcDecoder::on_flag(int level, SliceCounters& counters, const Fx25Collector& fx25, BitSink& sink) {
  // Only a flag exactly 8 bits after the last one extends the run; any other distance starts it
  // again at 1.
  consecutive_flags_ = bits_since_flag_ == 8 ? consecutive_flags_ + 1 : 1;
  bits_since_flag_ = 0;
  if (consecutive_flags_ > 3) {
    preamble_ = true;
    ++counters.activity;
  }
  // This must come before the resets below, since close_frame still reads the old frame's length,
  // start, recording and flag count.
  if (in_frame_ && frame_len_ >= kMinFrameBytes) close_frame(counters, fx25, sink);
  // Every flag opens a frame, whatever came before it.
  in_frame_ = true;
  ones_ = 0;
  byte_ = byte_bits_ = 0;
  frame_len_ = 0;
  recorded_ = 0;
  frame_start_level_ = level;
  flags_before_frame_ = consecutive_flags_;
  frame_start_ = counters.bit_counter;
}

void HdlcDecoder::end_byte(SliceCounters& counters) {
  if (preamble_) ++counters.activity;
  if (frame_len_ == kMaxFrameBytes)
    in_frame_ = false;  // too long: dropped, the next flag starts afresh
  else
    frame_[frame_len_++] = static_cast<std::uint8_t>(byte_);
  byte_ = byte_bits_ = 0;
}

void HdlcDecoder::close_frame(SliceCounters& counters, const Fx25Collector& fx25, BitSink& sink) {
  std::span<const std::uint8_t> frame(frame_.get(), frame_len_);
  if (fcs::check(frame)) {
    Candidate c;
    c.bytes.assign(frame.begin(), frame.end() - 2);
    c.demodulator = sink.demodulator;
    sink.candidates.push_back(std::move(c));
    return;
  }
  // Too few flags ahead and no preamble: the failure is dropped without a repair or an error.
  if (!preamble_ && flags_before_frame_ < settings.minimum_flags) return;
  // The plain copy of a frame that FX.25 has already delivered.
  if (counters.fx25_span_start <= frame_start_ && frame_start_ <= counters.fx25_span_end) return;

  if (settings.enabled && recorded_ >= kMinRepairBits && recorded_ < kMaxLineBits) {
    if (auto bytes = repair(*this, recorded_, sink.scratch)) {
      Candidate c;
      c.bytes = std::move(*bytes);
      c.repaired = true;
      c.demodulator = sink.demodulator;
      sink.candidates.push_back(std::move(c));
      return;
    }
  }
  if (!preamble_) return;
  // The frame began after a tag, so it may be the plain view of a frame inside the block being
  // collected. Fx25Collector::finish forgets the error if the block decodes and counts it if not.
  if (fx25.collecting() && frame_start_ > fx25.tag_bit_time())
    ++counters.pending_errors;
  else
    ++counters.error_candidates;
}

std::optional<std::vector<std::uint8_t>> HdlcDecoder::decode_candidate(std::size_t nbits) const {
  return decode_candidate(nbits, Resume{});
}

std::optional<std::vector<std::uint8_t>> HdlcDecoder::decode_candidate(std::size_t nbits, const Resume& from) const {
  // A data bit is 1 when the level stays the same, so the first bit needs the level before it.
  int previous = from.at == 0 ? frame_start_level_ : levels_[from.at - 1];
  unsigned ones = from.ones, byte = from.byte, byte_bits = from.bits % 8;
  std::size_t len = from.bits / 8;
  if (len > kMaxFrameBytes) return std::nullopt;  // the bits before would have overrun the frame
  // Resume holds the decoder's state at bit from.at, so only the bits from there on are decoded
  // again.
  std::copy_n(from.bytes, len, redecode_.get());
  for (std::size_t i = from.at; i < nbits; ++i) {
    const int level = levels_[i];
    const unsigned data = level == previous ? 1u : 0u;
    previous = level;
    if (data == 0) {
      // A 0 after five 1s is stuffing and carries no data, while a sixth 1 cannot occur inside a
      // frame and rejects the candidate.
      const bool stuffed = ones == 5;
      ones = 0;
      if (stuffed) continue;
    } else if (++ones == 6) {
      return std::nullopt;
    }
    byte = (byte >> 1) | (data << 7);
    if (++byte_bits == 8) {
      if (len == kMaxFrameBytes) return std::nullopt;
      redecode_[len++] = static_cast<std::uint8_t>(byte);
      byte = byte_bits = 0;
    }
  }
  if (byte_bits != 0 || len < kMinFrameBytes) return std::nullopt;
  std::span<const std::uint8_t> frame(redecode_.get(), len);
  if (!fcs::check(frame)) return std::nullopt;
  // When many variants are tried, some can match the FCS by chance, so the content is checked as
  // well; close_frame relies on the FCS alone for frames received whole.
  if (!ax25_sanity::looks_valid(frame.first(len - 2))) return std::nullopt;
  return std::vector<std::uint8_t>(frame.begin(), frame.end() - 2);
}

}  // namespace afsk_modem
