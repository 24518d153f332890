/*
 * Screens a frame by its address part alone, walking seven-byte fields until one carries the end
 * bit.
 */
#include "afsk_modem/ax25_sanity.hpp"

#include <algorithm>

#include "afsk_modem/framing.hpp"

namespace afsk_modem::ax25_sanity {
namespace {

bool callsign_byte(std::uint8_t b) {
  // Characters sit shifted left by one: 0x60 to 0x72 is '0' to '9', 0x82 to 0xB4 is 'A' to 'Z'.
  if (b & 1) return false;
  return b == 0x40 || (b >= 0x60 && b <= 0x72) || (b >= 0x82 && b <= 0xB4);
}

}  // namespace

bool looks_valid(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kMinFrameBytes - kFcsBytes) return false;
  const std::size_t fields = std::min<std::size_t>(10, bytes.size() / 7);
  for (std::size_t f = 0; f < fields; ++f) {
    const std::uint8_t* field = bytes.data() + 7 * f;
    bool all_spaces = true;
    for (int i = 0; i < 6; ++i) {
      if (!callsign_byte(field[i])) return false;
      all_spaces = all_spaces && field[i] == 0x40;
    }
    if (all_spaces) return false;
    // Needs two fields and a byte after them, so more than 14 bytes.
    if (field[6] & 1) return f > 0 && bytes.size() > 7 * (f + 1);
  }
  return false;
}

}  // namespace afsk_modem::ax25_sanity
