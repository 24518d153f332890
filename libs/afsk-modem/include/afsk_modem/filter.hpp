#pragma once
// FIR design for the demodulators' decimating low-pass and band-pass filters.

#include <vector>

namespace afsk_modem::filter {

// Windowed-sinc (Hamming) low-pass with unity gain at 0 Hz. `cutoff` is the cut-off frequency
// over the sample rate; an even `taps` grows by one so the filter has a centre tap.
std::vector<float> low_pass(unsigned taps, double cutoff);

// The difference of two low-passes, scaled to unity gain at the centre of [low, high]
// (both over the sample rate).
std::vector<float> band_pass(unsigned taps, double low, double high);

}  // namespace afsk_modem::filter
