#pragma once
// Drawing received scans: mean frequency under each pixel, in windows placed by the syncs the
// track shows, kept clear of segment edges and widened by noise, then on clean sound the
// demodulator's smoothing taken out, otherwise a three-point median, then RGB directly or YUV
// through BT.601 studio range.

#include <cstdint>
#include <vector>

#include "sstv_modem/reception.hpp"
#include "sstv_modem/signal.hpp"

namespace sstv_modem {

// Draws scan j of the reception from the track; `scratch` is reused between calls.
void render(const Signal& signal, std::vector<float>& scratch, Reception& reception, std::int64_t j, double per_ms);

// Writes picture line `line` from a Y row and optional U and V rows; nothing without Y.
void yuv_line(std::vector<std::uint32_t>& pixels, std::int64_t width, std::int64_t line, const Row& y, const Row& u,
              const Row& v);

}  // namespace sstv_modem
