#pragma once
// A frame one slice decoded, before the receiver removes duplicates.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "afsk_modem/fx25.hpp"

namespace afsk_modem {

struct Candidate {
  std::vector<std::uint8_t> bytes;   // the AX.25 frame without its FCS
  const fx25::Code* fx25 = nullptr;  // the code of the FX.25 block it came from; none for HDLC
  unsigned corrected = 0;            // bytes Reed-Solomon changed
  bool repaired = false;             // bit repair produced it
  std::size_t demodulator = 0;       // index of the demodulator whose slice found it
};

}  // namespace afsk_modem
