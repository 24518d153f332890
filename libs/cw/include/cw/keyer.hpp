#pragma once
// The keyer: mixes the audio down at the locked pitch, measures the tone once per millisecond
// and decides key down and key up against noise and tone levels learnt from the last 2.5 s.
// Each finished key period goes to the element timing.

#include <cstdint>
#include <optional>
#include <vector>

#include "cw/timing.hpp"

namespace cw {

class CwKeyer {
 public:
  // `rate`: the samples per second it is fed.
  explicit CwKeyer(double rate);

  // One sample; does nothing useful until a pitch is set.
  void push(double x, CwTiming& timing);
  // One 1 ms tick with the tone magnitude `m`.
  void tick(double m, CwTiming& timing);

  // Listens at a new pitch with fresh levels and key state (the level update count stays).
  void reset_at(double pitch);
  // Starts the keying over with the levels learnt so far: key up, mixer and tick clock at 0,
  // the levels recomputed at the next tick.
  void restart_keying();
  // Ends the key period in progress, handing it to the timing.
  void end_element(CwTiming& timing);

  // While not emitting, finished key periods are dropped (the learning pass of a replay).
  void set_emitting(bool emitting) { emitting_ = emitting; }
  bool emitting() const { return emitting_; }
  void set_since_update(std::uint32_t ticks) { since_update_ = ticks; }

  std::optional<double> pitch() const { return pitch_; }
  bool key_down() const { return key_down_; }
  double state_ms() const { return state_ms_; }
  double low() const { return low_; }
  double quiet() const { return quiet_; }
  double high() const { return high_; }

  static constexpr std::size_t kLevels = 2500;        // 2.5 s of ticks
  static constexpr std::size_t kLevelsNeeded = 400;   // before the first decision
  static constexpr std::uint32_t kUpdateTicks = 25;
  static constexpr double kDecay = 0.9913730874626621;  // halves the tone level in 2 s
  static constexpr double kContrast = 3.5;       // tone level against noise level
  // Against the 10th percentile, which noise alone keeps within a fifth of its 90th.
  static constexpr double kQuietContrast = 7.0;

 private:
  std::optional<double> pitch_;
  std::vector<float> levels_;
  std::vector<float> scratch_;
  double rate_;
  double alpha_;
  double i1_ = 0, q1_ = 0, i2_ = 0, q2_ = 0;
  double phase_ = 0;
  double step_ = 0;
  double tick_len_;
  double tick_phase_ = 0;
  std::size_t levels_at_ = 0;
  std::size_t levels_fill_ = 0;
  double low_ = 0;
  double quiet_ = 0;  // 10th percentile of the levels
  double high_ = 0;
  std::uint32_t since_update_ = kUpdateTicks;
  double state_ms_ = 0;
  bool key_down_ = false;
  bool emitting_ = true;
};

}  // namespace cw
