#pragma once
// The usual TNC2 monitor text of an AX.25 frame: SOURCE>DEST,DIGI*,DIGI:info.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace afsk_modem::tnc2 {

// `frame` without FCS. Digipeaters up to the last one marked as repeated carry a "*" after
// that one; info bytes below 0x20 and from 0x7F are written "<0xNN>". Nothing when the
// address part is not AX.25.
std::optional<std::string> format(std::span<const std::uint8_t> frame);

}  // namespace afsk_modem::tnc2
