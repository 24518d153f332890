#pragma once
// TNC2 monitor text back into an AX.25 UI frame, for making test audio from text.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace afsk_modem::tnc2 {

// "SOURCE>DEST,DIGI*,DIGI:info" into a UI frame without FCS: calls of 1 to 6 letters or
// digits with an optional -SSID 0..15, at most 8 digipeaters, those up to the last one marked
// "*" marked as repeated; "<0xNN>" in the info stands for that byte.
std::expected<std::vector<std::uint8_t>, std::string> parse(std::string_view text);

}  // namespace afsk_modem::tnc2
