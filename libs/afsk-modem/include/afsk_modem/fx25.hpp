#pragma once
// FX.25: an AX.25 HDLC frame inside a Reed-Solomon codeword, announced by a 64-bit correlation
// tag. The tag table, the shared codecs and the frame search inside a corrected block.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "afsk_modem/framing.hpp"
#include "afsk_modem/reed_solomon.hpp"

namespace afsk_modem::fx25 {

struct Code {
  std::uint8_t tag;      // 0x01 .. 0x0B
  std::uint64_t value;   // the correlation tag, sent least significant bit first
  unsigned n;            // block bytes after the tag
  unsigned k;            // data bytes; n - k check bytes follow them
  std::string text() const;  // "RS(255,239)"
};

// The eleven codes, in the order the receiver compares their tags.
extern const std::array<Code, 11> kCodes;

// A received tag may differ from the real one in this many bits.
inline constexpr int kTagTolerance = 6;

// The first code whose tag lies within the tolerance of `reg`, or nothing.
const Code* match_tag(std::uint64_t reg);

// match_tag with the last answer kept: the slices of one demodulator mostly sample the same
// bits at the same time, so their tag registers often repeat the one just checked.
class TagMatcher {
 public:
  const Code* match(std::uint64_t reg) {
    if (!known_ || reg != reg_) {
      reg_ = reg;
      code_ = match_tag(reg);
      known_ = true;
    }
    return code_;
  }
  // True when `reg` is the register just checked and it matched no tag.
  bool turned_down(std::uint64_t reg) const { return known_ && reg == reg_ && code_ == nullptr; }

 private:
  bool known_ = false;
  std::uint64_t reg_ = 0;
  const Code* code_ = nullptr;
};

// The shared codec for n - k = 16, 32 or 64 check bytes, built on first use (safe against
// concurrent first calls) and kept for the life of the process. Another count ends the program.
const ReedSolomon& codec(unsigned n, unsigned k);

// A block on the air is a 255-byte codeword with the zero fill between its data and its check
// bytes left out: [k data | 255 - n zeros | n - k check]. This is how Dire Wolf, the reference
// FX.25 implementation, shortens the codes.

// The n - k check bytes of k data bytes.
std::vector<std::uint8_t> check_bytes(const Code& code, std::span<const std::uint8_t> data);

// Corrects the n bytes of a received block in place; `erasures` are block positions. Gives
// the number of bytes changed, or nothing when the block cannot be corrected (the block may
// then be left part-changed).
std::optional<unsigned> decode_block(const Code& code, std::span<std::uint8_t> block, std::span<const unsigned> erasures);
// The same for the block that `received` (codec(code.n, code.k).syndromes_with_fill of its n
// bytes and k) was taken from, unchanged since.
std::optional<unsigned> decode_block(const Code& code, std::span<std::uint8_t> block, std::span<const unsigned> erasures,
                                     const ReedSolomon::Syndromes& received);

// The first frame between flags (kMinFrameBytes or more, good FCS) in the k data bytes of a
// corrected block, without its FCS.
std::optional<std::vector<std::uint8_t>> extract_frame(std::span<const std::uint8_t> data, unsigned k);

}  // namespace afsk_modem::fx25
