#pragma once
// The bit-repair search of the HDLC decoder.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "afsk_modem/hdlc.hpp"

namespace afsk_modem {

// Flips the weakest of the first `recorded` - 9 line bits of the decoder's current frame one,
// two and three at a time; the first variant that `decode_candidate(recorded - 8)` accepts.
std::optional<std::vector<std::uint8_t>> repair(HdlcDecoder& decoder, std::size_t recorded, RepairScratch& scratch);

}  // namespace afsk_modem
