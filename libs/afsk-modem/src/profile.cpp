/*
 * Builds the lists of demodulator settings from which a Receiver makes one demodulator each.
 * profile_set chooses by mode and effort, and vhf and hf fill in the values common to their band.
 */
#include "afsk_modem/profile.hpp"

#include <utility>

namespace afsk_modem {
namespace {

// -8 .. 14 dB in `count` even steps.
std::vector<double> balance_steps(int count) {
  std::vector<double> out;
  // 23 steps are 1 dB apart; 6 steps give -8, -3.6, 0.8, 5.2, 9.6 and 14. The count must be at
  // least 2, or the division has a zero divisor.
  const double step = 22.0 / (count - 1);
  for (int i = 0; i < count; ++i) out.push_back(i * step - 8.0);
  return out;
}

// attack is not set here and keeps the default of Profile.
Profile vhf(std::string name, std::vector<double> balances, double window_bits, float emphasis, unsigned passes,
            double clock_gain = 0.28) {
  Profile p;
  p.name = std::move(name);
  p.balances_db = std::move(balances);
  p.offsets_hz = {0.0};
  p.band_low_hz = kVhf1200.band_low_hz;
  p.band_high_hz = kVhf1200.band_high_hz;
  p.window_bits = window_bits;
  p.clock_gain = clock_gain;
  p.emphasis = emphasis;
  p.emphasis_passes = passes;
  p.smoothing = 0.7f;
  p.decay = 0.0008f;
  return p;
}

std::vector<double> hf_offsets(double limit, double step) {
  std::vector<double> out;
  // Both ends are included: a limit of 80 and a step of 40 give -80, -40, 0, 40 and 80. The steps
  // in use are whole numbers, so the sum reaches the limit exactly.
  for (double o = -limit; o <= limit; o += step) out.push_back(o);
  return out;
}

}  // namespace

// Six profiles of 23 balances each make 138 balance settings.
std::vector<Profile> maximum_profiles() {
  const auto steps = balance_steps(23);
  return {
      vhf("flat", steps, 1.2, 0.0f, 1),
      vhf("boost 0.5, long", steps, 1.5, 0.5f, 1),
      vhf("boost 0.8 x2, long", steps, 1.5, 0.8f, 2),
      vhf("cut 0.5", steps, 1.2, -0.5f, 1),
      vhf("flat, slow clock", steps, 1.2, 0.0f, 1, 0.12),
      vhf("boost 0.8 x2", steps, 1.2, 0.8f, 2),
  };
}

std::vector<double> hf_balances() { return {-3.0, 0.0, 3.0}; }

Profile hf(std::vector<double> balances_db, std::vector<double> offsets_hz, std::string name, double window_bits) {
  Profile p;
  p.name = std::move(name);
  p.balances_db = std::move(balances_db);
  p.offsets_hz = std::move(offsets_hz);
  p.band_low_hz = kHf300.band_low_hz;
  p.band_high_hz = kHf300.band_high_hz;
  p.window_bits = window_bits;
  p.clock_gain = 0.28;
  p.smoothing = 0.5f;
  p.attack = 0.15f;
  p.decay = 0.0004f;
  return p;
}

std::vector<Profile> profile_set(const ModeParams& mode, Effort effort) {
  // Any mode whose name differs from that of kHf300 gets the VHF profiles.
  if (mode.name == kHf300.name) {
    if (effort == Effort::normal) return {hf({0.0}, hf_offsets(80.0, 40.0), "hf", 1.5)};
    // Each of the two profiles has 3 balances and 9 offsets, against 1 and 5 at normal effort.
    return {hf(hf_balances(), hf_offsets(100.0, 25.0), "hf", 1.5),
            hf(hf_balances(), hf_offsets(100.0, 25.0), "hf, short", 1.2)};
  }
  if (effort == Effort::maximum) return maximum_profiles();
  const auto six = balance_steps(6);
  return {vhf("flat", six, 1.2, 0.0f, 1), vhf("boost 0.8 x2, long", six, 1.5, 0.8f, 2)};
}

}  // namespace afsk_modem
