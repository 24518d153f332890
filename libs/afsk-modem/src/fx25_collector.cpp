/*
 * Watches a stream of data bits for FX.25 correlation tags, gathers the block that follows a
 * match, then corrects it and takes out the frame inside. push takes one bit per call and hands a
 * full block to finish, which either appends a Candidate to the sink or moves the errors held back
 * during collection into the error count. A tag that matches during collection starts the block
 * over.
 */
#include "afsk_modem/fx25_collector.hpp"

#include <algorithm>
#include <compare>
#include <limits>
#include <numeric>
#include <vector>

#include "afsk_modem/ax25_sanity.hpp"
#include "afsk_modem/slice_decoder.hpp"

namespace afsk_modem {

Fx25Collector::Fx25Collector() : block_(std::make_unique<Block>()) {}

void Fx25Collector::push(unsigned data, float confidence, SliceCounters& counters, BitSink& sink) {
  // The newest bit enters at bit 63, so after 64 calls the oldest is at bit 0, as for a tag sent
  // least significant bit first.
  tag_ = (tag_ >> 1) | (static_cast<std::uint64_t>(data) << 63);
  bool complete = false;
  if (code_) {
    const unsigned byte = index_ / 8;
    if (data) block_->bytes[byte] |= static_cast<std::uint8_t>(1u << (index_ % 8));
    // A data bit depends on two line levels, so both confidences count.
    block_->confidence[byte] = std::min({block_->confidence[byte], confidence, previous_confidence_});
    ++index_;
    if (index_ % 8 == 0) ++counters.activity;
    if (index_ == 8 * code_->n) {
      finish(counters, sink);
      complete = true;
    }
  }
  if (!complete) {
    if (const fx25::Code* code = sink.tags.match(tag_)) {
      // A new tag abandons the block in progress, which can no longer deliver a frame, so the
      // errors held back for it count now.
      if (code_) {
        counters.error_candidates += counters.pending_errors;
        counters.pending_errors = 0;
      }
      code_ = code;
      index_ = 0;
      block_->bytes.fill(0);
      block_->confidence.fill(std::numeric_limits<float>::max());
      tag_bit_time_ = counters.bit_counter;
    }
  }
  previous_confidence_ = confidence;
}

void Fx25Collector::finish(SliceCounters& counters, BitSink& sink) {
  const fx25::Code& code = *code_;
  code_ = nullptr;
  const std::uint32_t pending = counters.pending_errors;
  counters.pending_errors = 0;

  // Decoding corrects block_ in place, so each retry needs an untouched copy to start from.
  std::array<std::uint8_t, 255> received;
  std::copy_n(block_->bytes.begin(), code.n, received.begin());
  std::span<std::uint8_t> block(block_->bytes.data(), code.n);

  // Every decode starts from the received block, so its syndromes are taken once.
  const auto syndromes = fx25::codec(code.n, code.k).syndromes_with_fill(block, code.k);
  std::optional<unsigned> corrected = fx25::decode_block(code, block, {}, syndromes);
  std::optional<std::vector<std::uint8_t>> frame;
  if (corrected) frame = fx25::extract_frame(block, code.k);
  if (!frame) {
    // Erase the weakest bytes, a quarter of the check bytes more each time.
    std::array<unsigned, 255> order;
    std::iota(order.begin(), order.begin() + code.n, 0u);
    std::stable_sort(order.begin(), order.begin() + code.n,
                     [&](unsigned a, unsigned b) { return std::strong_order(block_->confidence[a], block_->confidence[b]) < 0; });
    const unsigned r = code.n - code.k;
    // With 16 check bytes the rounds erase 4, 8, 12 and 16 bytes, weakest first.
    for (unsigned l = 1; l <= 4 && !frame; ++l) {
      std::copy_n(received.begin(), code.n, block_->bytes.begin());
      corrected = fx25::decode_block(code, block, std::span<const unsigned>(order.data(), l * r / 4), syndromes);
      if (!corrected) continue;
      frame = fx25::extract_frame(block, code.k);
      // Each erasure uses up a check byte, and with all of them spent any block decodes to
      // something, so the frame must also look like AX.25.
      if (frame && !ax25_sanity::looks_valid(*frame)) frame.reset();
    }
  }
  if (!frame) {
    counters.error_candidates += pending;
    return;
  }
  Candidate c;
  c.bytes = std::move(*frame);
  c.fx25 = &code;
  c.corrected = *corrected;
  c.demodulator = sink.demodulator;
  sink.candidates.push_back(std::move(c));
  // HdlcDecoder::close_frame neither repairs nor counts a failed plain frame that began within
  // this span.
  counters.fx25_span_start = tag_bit_time_;
  counters.fx25_span_end = counters.bit_counter;
}

}  // namespace afsk_modem
