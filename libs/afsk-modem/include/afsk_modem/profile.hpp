#pragma once
// The settings of one demodulator, and the profile sets a modem runs: a few front ends, each
// with several slices that differ in tone offset and in the weight of the space tone.

#include <string>
#include <vector>

#include "afsk_modem/mode.hpp"

namespace afsk_modem {

struct Profile {
  std::string name;
  std::vector<double> balances_db{0.0};  // space-tone weights, one slice column each
  std::vector<double> offsets_hz{0.0};   // added to both tones, one slice row each
  float emphasis = 0.0f;  // > 0 tilts up (first difference), < 0 tilts down (one-pole low-pass)
  unsigned emphasis_passes = 1;  // 0 counts as 1
  double band_low_hz = 0.0;  // the band-pass exists only when 0 < low < high
  double band_high_hz = 0.0;
  double window_bits = 1.0;  // tone correlator length in bit times
  double clock_gain = 0.18;
  double transition_phase = 0.5;
  float smoothing = 0.5f;
  float attack = 0.15f;
  float decay = 0.0008f;
};

// The six maximum-effort "vhf1200" profiles.
std::vector<Profile> maximum_profiles();

// The space-tone weights of the maximum-effort "hf300" profiles: -3, 0, 3 dB.
std::vector<double> hf_balances();

// An "hf300" profile around the given balances, offsets, name and correlator length.
Profile hf(std::vector<double> balances_db, std::vector<double> offsets_hz, std::string name, double window_bits);

// How many demodulators a modem runs: the default set, or the larger one that finds more
// frames in noise for several times the work.
enum class Effort { normal, maximum };

// The set a modem of this mode runs with that effort.
std::vector<Profile> profile_set(const ModeParams& mode, Effort effort);

}  // namespace afsk_modem
