/*
 * Handles the FX.25 wrapping of AX.25 frames: recognising the tag, making check bytes, decoding
 * blocks and taking the frame out of the data part. match_tag() yields the Code that sets the
 * block and data lengths for the other steps. Codes with equally many check bytes share one
 * Reed-Solomon codec.
 */
#include "afsk_modem/fx25.hpp"

#include <algorithm>
#include <bit>

#include <fmt/format.h>

#include "afsk_modem/fcs.hpp"
#include "fatal/fatal.hpp"
#include "simd.hpp"

namespace afsk_modem::fx25 {

// Each row is the tag number, tag value, n and k. The difference n - k must be 16, 32 or 64, or
// codec() ends the program.
const std::array<Code, 11> kCodes = {{
    {0x01, 0xB74DB7DF8A532F3Eull, 255, 239},
    {0x02, 0x26FF60A600CC8FDEull, 144, 128},
    {0x03, 0xC7DC0508F3D9B09Eull, 80, 64},
    {0x04, 0x8F056EB4369660EEull, 48, 32},
    {0x05, 0x6E260B1AC5835FAEull, 255, 223},
    {0x06, 0xFF94DC634F1CFF4Eull, 160, 128},
    {0x07, 0x1EB7B9CDBC09C00Eull, 96, 64},
    {0x08, 0xDBF869BD2DBB1776ull, 64, 32},
    {0x09, 0x3ADB0C13DEAE2836ull, 255, 191},
    {0x0A, 0xAB69DB6A543188D6ull, 192, 128},
    {0x0B, 0x4A4ABEC4A724B796ull, 128, 64},
}};

std::string Code::text() const { return fmt::format("RS({},{})", n, k); }

namespace {

// Runs for every bit of every slice; the popcount instruction makes it cheap where it exists.
// The clones sit behind match_tag because Clang wants them on a function's first declaration,
// and the header's inline TagMatcher uses match_tag before any definition.
AFSK_MODEM_CLONES("popcnt", "default")
const Code* find_tag(std::uint64_t reg) {
  // The first code within the tolerated number of wrong bits wins.
  for (const Code& c : kCodes)
    if (std::popcount(reg ^ c.value) <= kTagTolerance) return &c;
  return nullptr;
}

}  // namespace

const Code* match_tag(std::uint64_t reg) { return find_tag(reg); }

const ReedSolomon& codec(unsigned n, unsigned k) {
  switch (n - k) {
    // Built on first use and then shared; the language makes that first construction thread-safe.
    case 16: {
      static const ReedSolomon c16(16);
      return c16;
    }
    case 32: {
      static const ReedSolomon c32(32);
      return c32;
    }
    case 64: {
      static const ReedSolomon c64(64);
      return c64;
    }
    default:
      fatal::end("every FX.25 code has 16, 32 or 64 check bytes");
  }
}

std::vector<std::uint8_t> check_bytes(const Code& code, std::span<const std::uint8_t> data) {
  // Short codes are full 255-byte codes with zeros in the gap: RS(48,32) encodes 32 data bytes and
  // 207 zeros. Data shorter than k is zero-padded, longer data is cut.
  std::array<std::uint8_t, 255> full{};
  std::copy_n(data.begin(), std::min<std::size_t>(data.size(), code.k), full.begin());
  const auto& rs = codec(code.n, code.k);
  std::vector<std::uint8_t> check(code.n - code.k);
  rs.encode(std::span<const std::uint8_t>(full.data(), 255 - check.size()), check);
  return check;
}

std::optional<unsigned> decode_block(const Code& code, std::span<std::uint8_t> block, std::span<const unsigned> erasures) {
  // The block must hold at least n bytes, as first() does not check.
  return codec(code.n, code.k).decode_with_fill(block.first(code.n), code.k, erasures);
}

std::optional<unsigned> decode_block(const Code& code, std::span<std::uint8_t> block, std::span<const unsigned> erasures,
                                     const ReedSolomon::Syndromes& received) {
  return codec(code.n, code.k).decode_with_fill(block.first(code.n), code.k, erasures, received);
}

std::optional<std::vector<std::uint8_t>> extract_frame(std::span<const std::uint8_t> data, unsigned k) {
  std::vector<std::uint8_t> frame;
  bool open = false;
  unsigned last8 = 0, run = 0, reg = 0, reg_bits = 0;
  const std::size_t bits = std::min<std::size_t>(data.size(), k) * 8;
  for (std::size_t i = 0; i < bits; ++i) {
    // Bits go low bit first within each byte.
    const unsigned bit = (data[i / 8] >> (i % 8)) & 1u;
    last8 = ((last8 >> 1) | (bit << 7)) & 0xFF;
    if (last8 == kHdlcFlag) {
      // A flag with too little before it just starts a new frame, so repeated flags are harmless.
      if (open && frame.size() >= kMinFrameBytes) {
        // A failed check ends the search; later data in the block is not tried.
        if (!fcs::check(frame)) return std::nullopt;
        frame.resize(frame.size() - 2);
        return frame;
      }
      open = true;
      frame.clear();
      // Also drops the flag's own first seven bits, which went into reg before the flag was
      // recognised.
      reg = reg_bits = run = 0;
      continue;
    }
    if (bit == 0) {
      // The sender inserts a 0 after five 1s, so that bit is not data.
      const bool stuffed = run == 5;
      run = 0;
      if (!open || stuffed) continue;
    } else {
      // Seven 1s in a row are no data and no flag but an HDLC abort, even before the first flag.
      if (++run == 7) return std::nullopt;
      if (!open) continue;
    }
    reg = (reg >> 1) | (bit << 7);
    if (++reg_bits == 8) {
      if (frame.size() == kMaxFrameBytes) return std::nullopt;
      frame.push_back(static_cast<std::uint8_t>(reg));
      reg = reg_bits = 0;
    }
  }
  // The data ended without a closing flag.
  return std::nullopt;
}

}  // namespace afsk_modem::fx25
