#pragma once
// What one slice does with its sampled bits: undo NRZI, then run the FX.25 collector and the
// HDLC decoder side by side. Their shared counters are what the receiver reads.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "afsk_modem/candidate.hpp"
#include "afsk_modem/fx25_collector.hpp"
#include "afsk_modem/hdlc.hpp"

namespace afsk_modem {

struct SliceCounters {
  std::int64_t bit_counter = 0;  // bits sampled since the modem started
  std::uint64_t activity = 0;    // preamble flags, bytes after a preamble, FX.25 block bytes
  std::uint32_t error_candidates = 0;  // FCS failures after a preamble, not repaired
  std::uint32_t pending_errors = 0;    // such failures inside an FX.25 block still being collected
  std::int64_t fx25_span_start = -1;   // bit counters of the last FX.25 block decoded
  std::int64_t fx25_span_end = -1;
};

// Where a slice's bits end up: the block's candidate list, tagged with the demodulator.
struct BitSink {
  std::vector<Candidate>& candidates;
  std::size_t demodulator;
  RepairScratch& scratch;
  fx25::TagMatcher tags = {};
};

class SliceDecoder {
 public:
  // One sampled line level (0 or 1) and its confidence in [0, 1].
  void push(int level, float confidence, BitSink& sink) {
    ++counters_.bit_counter;
    const unsigned data = level == last_level_ ? 1u : 0u;
    last_level_ = level;
    if (!fx25_.push_quietly(data, confidence, sink.tags)) fx25_.push(data, confidence, counters_, sink);
    hdlc_.push(level, data, confidence, counters_, fx25_, sink);
  }

  const SliceCounters& counters() const { return counters_; }
  const HdlcDecoder& hdlc() const { return hdlc_; }
  HdlcDecoder& hdlc() { return hdlc_; }

 private:
  SliceCounters counters_;
  int last_level_ = 1;
  Fx25Collector fx25_;
  HdlcDecoder hdlc_;
};

}  // namespace afsk_modem
