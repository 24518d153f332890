#pragma once
// The framing that receive, transmit and FX.25 agree on: an AX.25 frame and its two-byte FCS
// between HDLC flags.

#include <cstddef>
#include <cstdint>

namespace afsk_modem {

// Opens and closes every frame; also the fill of FX.25 blocks and of the preamble.
inline constexpr std::uint8_t kHdlcFlag = 0x7E;

inline constexpr std::size_t kFcsBytes = 2;

// What may stand between two flags, FCS included. The shortest is two address fields and the
// control byte; anything shorter is noise between flags.
inline constexpr std::size_t kMinFrameBytes = 17;
inline constexpr std::size_t kMaxFrameBytes = 512;

}  // namespace afsk_modem
