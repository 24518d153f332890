#pragma once
// The Morse receiver: fed raw audio at the input rate, it finds the pitch of a keyed tone,
// locks onto it once the estimate has held still for 0.4 s, replays the last 4 s of audio so
// that nothing sent before the lock is lost, and reads the keying into text.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cw/keyer.hpp"
#include "cw/pitch_finder.hpp"
#include "cw/timing.hpp"
#include "sstv_modem/filter.hpp"

namespace cw {

class CwDecoder {
 public:
  // `rate`: input samples per second, passing `check_input_rate` (filter.hpp); the pitch is
  // searched from `min_hz` to `max_hz`, which lie from `kLowestHz` to `kCutoffHz`.
  static CwDecoder with_range(std::uint32_t rate, double min_hz, double max_hz);

  // A block of any length, possibly empty.
  void push(std::span<const float> samples);
  // The text so far without the character still being keyed; empty above 60 WPM.
  std::string text() const;
  // The text including the character being keyed, which ends here; empty above 60 WPM.
  std::string finish();

  // The pitch it reads at, in Hz.
  std::optional<double> pitch() const { return locked_; }
  // The dot length in milliseconds.
  std::optional<double> dot_ms() const { return timing_.dot(); }
  // 1200 / dot: words per minute.
  std::optional<double> wpm() const;
  bool key_down() const { return keyer_.key_down(); }
  // Elements read but not yet committed to text, oldest first.
  const std::vector<cw::CwElement>& pending() const { return timing_.elements(); }

  // The rate after decimation, at which pitch finder and keyer work.
  double decimated_rate() const { return decimator_.out_rate(); }
  const cw::PitchFinder& finder() const { return finder_; }
  const cw::CwKeyer& keyer() const { return keyer_; }
  const cw::CwTiming& timing() const { return timing_; }
  std::size_t stable_needed() const { return stable_needed_; }
  std::size_t replay_length() const { return recent_.size(); }

  static constexpr double kCutoffHz = 2800;
  // Below it the keyer's mixer image, at twice the pitch, comes within reach of its 60 Hz
  // smoothing.
  static constexpr double kLowestHz = 100;
  static constexpr double kCandidateHz = 20;
  static constexpr double kMaxWpm = 60;

 private:
  CwDecoder(std::uint32_t rate, double min_hz, double max_hz);
  void step(float y);
  void lock_at(double pitch);

  sstv_modem::FirDecimator decimator_;
  cw::PitchFinder finder_;
  cw::CwTiming timing_;
  cw::CwKeyer keyer_;
  std::optional<double> locked_;
  std::optional<double> candidate_;
  std::vector<float> recent_;
  std::size_t recent_at_ = 0;
  std::size_t recent_fill_ = 0;
  std::uint64_t stable_ = 0;
  std::uint64_t stable_needed_;
  std::uint64_t since_wideband_ = UINT64_MAX;
  bool in_wideband_ = false;
};

}  // namespace cw
