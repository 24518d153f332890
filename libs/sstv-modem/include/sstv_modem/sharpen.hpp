#pragma once
// Undoing the demodulator's smoothing in a row of pixels. Each pixel is the mean of the track
// over its own stretch, and the track is the sent frequency smoothed by the demodulator's
// low-pass (and held over each demodulated sample), so a pixel also carries some of its
// neighbours; a short filter, the regularised inverse of that mixing, takes it out again.

#include <span>
#include <vector>

namespace sstv_modem {

// The taps, centre in the middle, for pixels `pixel_ms` long read from a track of samples
// `sample_ms` apart. `regularisation` bounds the gain: about 1 / (2 sqrt(regularisation)) at
// the highest detail, so that a larger value lets less noise through.
std::vector<float> sharpening_taps(double pixel_ms, double sample_ms, double regularisation);

// out[x] = sum of taps[k] * in[x + k - centre], the row's end values standing in beyond it;
// `in` and `out` do not overlap.
void sharpen(std::span<const float> in, std::span<float> out, const std::vector<float>& taps);

}  // namespace sstv_modem
