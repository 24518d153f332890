/*
 * Builds the table for a reflected 16-bit CRC and uses the checksum to make or verify a frame's
 * last two bytes.
 */
#include "afsk_modem/fcs.hpp"

namespace afsk_modem::fcs {

const std::array<std::uint16_t, 256> kTable = [] {
  std::array<std::uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned reg = i;
    for (int b = 0; b < 8; ++b) reg = (reg & 1) ? (reg >> 1) ^ kPolynomial : reg >> 1;
    t[i] = static_cast<std::uint16_t>(reg);
  }
  return t;
}();

std::uint16_t compute(std::span<const std::uint8_t> bytes) {
  std::uint16_t reg = kInitial;
  for (std::uint8_t b : bytes) reg = update(reg, b);
  // The register is sent inverted.
  return static_cast<std::uint16_t>(~reg);
}

bool check(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 2) return false;
  // Low byte first: 0x34 then 0x12 reads as 0x1234.
  std::uint16_t sent = static_cast<std::uint16_t>(bytes[bytes.size() - 2] | (bytes[bytes.size() - 1] << 8));
  return compute(bytes.first(bytes.size() - 2)) == sent;
}

}  // namespace afsk_modem::fcs
