#pragma once
// The two AFSK modes: what the demodulators listen to and what the modulator sends.

#include <string_view>

namespace afsk_modem {

struct ModeParams {
  std::string_view name;
  double baud;
  double mark_hz;   // the tone of line level 1
  double space_hz;
  double target_rate_hz;  // the demodulators' rate after decimation
  double low_pass_cutoff_hz;
  unsigned low_pass_taps;
  double band_low_hz;  // the band every profile of the mode's sets carries
  double band_high_hz;
  unsigned band_pass_taps;
};

inline constexpr ModeParams kVhf1200{"vhf1200", 1200.0, 1200.0, 2200.0, 12000.0, 3200.0, 33, 900.0, 2700.0, 33};
inline constexpr ModeParams kHf300{"hf300", 300.0, 1600.0, 1800.0, 6000.0, 2500.0, 121, 1250.0, 2150.0, 65};

// Exactly "hf300" selects 300 baud; every other name, the empty one included, 1200 baud.
inline const ModeParams& mode_named(std::string_view name) { return name == "hf300" ? kHf300 : kVhf1200; }

}  // namespace afsk_modem
