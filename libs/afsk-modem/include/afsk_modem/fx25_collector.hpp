#pragma once
// Per slice: watches the data bits for an FX.25 correlation tag, collects the block that
// follows with a confidence per byte, and decodes it, retrying with the weakest bytes erased.

#include <array>
#include <cstdint>
#include <memory>

#include "afsk_modem/fx25.hpp"

namespace afsk_modem {

struct SliceCounters;
struct BitSink;

class Fx25Collector {
 public:
  Fx25Collector();

  void push(unsigned data, float confidence, SliceCounters& counters, BitSink& sink);
  // push for the common bit, without a call: no block is being collected and the bit makes a
  // register that `tags` has just turned down. False, with nothing changed, for any other bit.
  bool push_quietly(unsigned data, float confidence, const fx25::TagMatcher& tags) {
    const std::uint64_t tag = (tag_ >> 1) | (static_cast<std::uint64_t>(data) << 63);
    if (code_ != nullptr || !tags.turned_down(tag)) return false;
    tag_ = tag;
    previous_confidence_ = confidence;
    return true;
  }

  bool collecting() const { return code_ != nullptr; }
  std::int64_t tag_bit_time() const { return tag_bit_time_; }

 private:
  void finish(SliceCounters& counters, BitSink& sink);

  // The block being collected lives apart, so that the state every bit touches stays small.
  struct Block {
    std::array<std::uint8_t, 255> bytes;
    std::array<float, 255> confidence;
  };

  std::uint64_t tag_ = 0;
  const fx25::Code* code_ = nullptr;
  unsigned index_ = 0;  // bits collected
  std::int64_t tag_bit_time_ = 0;
  float previous_confidence_ = 1.0f;
  std::unique_ptr<Block> block_;
};

}  // namespace afsk_modem
