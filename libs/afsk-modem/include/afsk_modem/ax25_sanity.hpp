#pragma once
// A plausibility test for frames that only a repair or an erasure guess produced: the address
// part must read as AX.25 callsigns.

#include <cstdint>
#include <span>

namespace afsk_modem::ax25_sanity {

// `bytes`: a frame without its FCS. True when it holds 2 to 10 address fields of upper-case
// letters, digits and spaces (shifted left), the last one marked, and something after them.
bool looks_valid(std::span<const std::uint8_t> bytes);

}  // namespace afsk_modem::ax25_sanity
