#pragma once
// The AX.25 frame check sequence: CRC-16/X.25 (reflected 0x8408, initial 0xFFFF, final
// complement), sent low byte first after the frame.

#include <array>
#include <cstdint>
#include <span>

namespace afsk_modem::fcs {

extern const std::array<std::uint16_t, 256> kTable;

// One byte into the CRC register (no complement).
inline std::uint16_t update(std::uint16_t reg, std::uint8_t byte) {
  return static_cast<std::uint16_t>((reg >> 8) ^ kTable[(reg ^ byte) & 0xFF]);
}

// The generator x^16 + x^12 + x^5 + 1, bit-reversed for a register that shifts right.
inline constexpr std::uint16_t kPolynomial = 0x8408;
// The register before the first byte.
inline constexpr std::uint16_t kInitial = 0xFFFF;

// The register after a frame and its correct FCS have passed through it.
inline constexpr std::uint16_t kGoodResidue = 0xF0B8;

// The FCS of `bytes`: the complemented CRC.
std::uint16_t compute(std::span<const std::uint8_t> bytes);

// True when the last two bytes are the FCS of the ones before them (callers pass at least 3).
bool check(std::span<const std::uint8_t> bytes);

}  // namespace afsk_modem::fcs
