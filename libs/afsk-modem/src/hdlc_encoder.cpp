/*
 * Turns frames into the NRZI line levels of one burst: preamble flags, the frames, tail flags.
 * encode_burst sends either plain HDLC, with a single flag between frames, or one FX.25 block per
 * frame, each behind its 64-bit tag. It uses plain HDLC for the whole burst when FX.25 is off or
 * no code can hold the longest frame. One Nrzi object serves the whole burst, since each level
 * depends on the one before.
 */
#include "afsk_modem/hdlc_encoder.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "afsk_modem/fcs.hpp"
#include "afsk_modem/framing.hpp"

namespace afsk_modem::hdlc_encoder {
namespace {

// The frame and its FCS (low byte first), least significant bit first, with a 0 after every
// five 1s in a row; the FCS is stuffed like the data.
template <class Emit>
void stuffed(std::span<const std::uint8_t> frame, Emit&& emit) {
  const std::uint16_t fcs = fcs::compute(frame);
  // Kept outside the byte lambda because a run of 1s may cross bytes: after a 0 bit, 0xFF goes out
  // as 111110111 and leaves a run of 3 for the next byte.
  unsigned ones = 0;
  auto byte = [&](std::uint8_t b) {
    for (int i = 0; i < 8; ++i) {
      const std::uint8_t bit = (b >> i) & 1;
      emit(bit);
      if (bit == 0) {
        ones = 0;
      } else if (++ones == 5) {
        emit(0);
        ones = 0;
      }
    }
  };
  for (std::uint8_t b : frame) byte(b);
  byte(static_cast<std::uint8_t>(fcs));
  byte(static_cast<std::uint8_t>(fcs >> 8));
}

// Flags bypass the stuffing: their six 1s in a row are what sets them apart from data.
void flags(Nrzi& nrzi, std::uint64_t count) {
  for (std::uint64_t i = 0; i < count; ++i) nrzi.emit_byte(kHdlcFlag);
}

std::uint64_t saturating_bits(std::uint64_t flags) {
  return flags > std::numeric_limits<std::uint64_t>::max() / 8 ? std::numeric_limits<std::uint64_t>::max() : flags * 8;
}

std::vector<std::uint8_t> plain(std::span<const std::vector<std::uint8_t>> frames, std::uint64_t preamble,
                                std::uint64_t tail) {
  std::size_t bytes = 0;
  for (const auto& f : frames) bytes += f.size() + 2;
  std::vector<std::uint8_t> levels;
  // Stuffing adds at most one bit per five, so a byte takes at most 9.6 bits, hence 96 / 10.
  levels.reserve(saturating_bits(preamble) + saturating_bits(tail) + 8 * frames.size() + bytes * 96 / 10);
  Nrzi nrzi(levels);
  flags(nrzi, preamble);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (i > 0) nrzi.emit_byte(kHdlcFlag);
    stuffed(frames[i], [&](std::uint8_t bit) { nrzi.emit(bit); });
  }
  flags(nrzi, tail);
  return levels;
}

// The k data bytes of a frame's block: the flag-framed bits packed least significant bit
// first, the rest filled with the flag pattern.
std::vector<std::uint8_t> data_block(const std::vector<std::uint8_t>& bits, unsigned k) {
  // The bits must fit in k bytes; encode_burst ensures this by choosing the code from the longest
  // frame.
  std::vector<std::uint8_t> data(k, kHdlcFlag);
  const std::size_t used = (bits.size() + 7) / 8;
  std::fill_n(data.begin(), used, 0);
  for (std::size_t i = 0; i < bits.size(); ++i)
    if (bits[i]) data[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
  // The last partial byte takes the flag's upper bits in their own places, so the filling stays in
  // step with the byte boundaries. With r = 3, bits 3 to 7 come from the flag.
  if (const unsigned r = bits.size() % 8; r != 0) data[used - 1] |= static_cast<std::uint8_t>((kHdlcFlag >> r) << r);
  return data;
}

// These are data bits, not line levels: the check bytes are computed over them, and NRZI is
// applied only on sending.
std::vector<std::uint8_t> flagged_bits(std::span<const std::uint8_t> frame) {
  std::vector<std::uint8_t> bits;
  bits.reserve(16 + (frame.size() + 2) * 96 / 10 + 8);
  auto flag = [&] {
    for (int i = 0; i < 8; ++i) bits.push_back((kHdlcFlag >> i) & 1);
  };
  flag();
  stuffed(frame, [&](std::uint8_t bit) { bits.push_back(bit); });
  flag();
  return bits;
}

}  // namespace

// param counts units of 10 ms, and baud / 100 is the number of bits in one. At 1200 baud a param
// of 30 is 30 · 12 = 360 bits, so 45 flags; a part of a flag is rounded up.
std::uint64_t flag_count(std::uint32_t param, double baud, std::uint64_t minimum) {
  const double rounded = std::round(baud / 100.0);
  std::uint64_t per = 0;
  // Converting a double of 2^64 or more to an integer is undefined, so it is clamped first. NaN
  // fails both comparisons and leaves per at 0.
  if (rounded >= 18446744073709551616.0) per = std::numeric_limits<std::uint64_t>::max();
  else if (rounded > 0.0) per = static_cast<std::uint64_t>(rounded);
  // A 32-bit by 64-bit product can exceed 64 bits.
  const unsigned __int128 product = static_cast<unsigned __int128>(param) * per + 7;
  const unsigned __int128 count = product / 8;
  const std::uint64_t flags = count > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                                               : static_cast<std::uint64_t>(count);
  return std::max(flags, minimum);
}

std::vector<std::uint8_t> frame_bits(std::span<const std::uint8_t> frame) {
  std::vector<std::uint8_t> bits;
  bits.reserve((frame.size() + 2) * 96 / 10 + 8);
  stuffed(frame, [&](std::uint8_t bit) { bits.push_back(bit); });
  return bits;
}

// Tries the strongest protection allowed first and, within it, takes the shortest block that holds
// `longest` bytes. A request for 40 check bytes starts at 32 and falls back to 16 if the frame
// does not fit. Below 16 the result is null.
const fx25::Code* choose_code(std::uint8_t check_bytes, std::size_t longest) {
  for (unsigned c : {64u, 32u, 16u}) {
    if (c > check_bytes) continue;
    const fx25::Code* best = nullptr;
    for (const auto& code : fx25::kCodes)
      if (code.n - code.k == c && code.k >= longest && (!best || code.n < best->n)) best = &code;
    if (best) return best;
  }
  return nullptr;
}

std::vector<std::uint8_t> encode_burst(std::span<const std::vector<std::uint8_t>> frames, const BurstSettings& settings) {
  const std::uint64_t preamble = flag_count(settings.tx_delay, settings.baud, 1);
  if (settings.fx25_check_bytes == 0) return plain(frames, preamble, flag_count(settings.tx_tail, settings.baud, 1));

  std::vector<std::vector<std::uint8_t>> framed;
  framed.reserve(frames.size());
  std::size_t longest = 0;
  for (const auto& f : frames) {
    framed.push_back(flagged_bits(f));
    // The length includes both flags and the stuffing, rounded up to whole bytes, because all of
    // it goes into the data part.
    longest = std::max(longest, (framed.back().size() + 7) / 8);
  }
  const fx25::Code* code = choose_code(settings.fx25_check_bytes, longest);
  if (!code) return plain(frames, preamble, flag_count(settings.tx_tail, settings.baud, 1));

  const std::uint64_t tail = flag_count(settings.tx_tail, settings.baud, 2);
  std::vector<std::uint8_t> levels;
  levels.reserve(saturating_bits(preamble) + saturating_bits(tail) + frames.size() * (64 + 8 * code->n));
  Nrzi nrzi(levels);
  flags(nrzi, preamble);
  for (const auto& bits : framed) {
    // The tag goes out least significant bit first, the order in which Fx25Collector shifts it in.
    for (int i = 0; i < 64; ++i) nrzi.emit((code->value >> i) & 1);
    const std::vector<std::uint8_t> data = data_block(bits, code->k);
    for (std::uint8_t b : data) nrzi.emit_byte(b);
    // Dire Wolf's layout of the shortened codes, so that its decoder corrects our blocks.
    for (std::uint8_t b : fx25::check_bytes(*code, data)) nrzi.emit_byte(b);
  }
  flags(nrzi, tail);
  return levels;
}

}  // namespace afsk_modem::hdlc_encoder
