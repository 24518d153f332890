#pragma once
// The air time a sound input lets pass without giving samples. A sound server may stop a
// source while nothing plays into it (PulseAudio's monitor of an idle sink gives nothing until
// the next sound), and the receiver's clock counts the samples it is given: it would stand
// still while the air does not, so that a frame sent again seconds later fell into the window
// of its first copy, and the channel stayed busy until sound came back. The receive thread
// asks this how much time to add.
//
// Why comparing counts is enough: the lag of the samples the input has given (received, still
// queued, or dropped for want of room) behind the time since the thread started is, at its
// lowest, the input's own latency, and while it keeps up the lag only wavers above that by its
// wake-ups (or sinks, for a device clock a little fast, which lowers the mark). A lag well above
// its lowest is time the input let pass. A late wake-up longer than the threshold counts time
// the input lost anyway (its buffer overran) or moves the clock on once, which merely shortens
// one duplicate window by that much; a device clock a little slow adds one threshold now and
// then.

#include <chrono>
#include <cstdint>

#include "afsk_modem/clock.hpp"

namespace modem {

class InputPauses {
 public:
  // Shorter gaps are a loaded machine's late wake-ups, not pauses.
  static constexpr std::chrono::milliseconds kShortest{250};

  InputPauses(std::uint32_t rate, afsk_modem::Clock::time_point start);

  // `delivered`: every sample the input has given by `now`. The samples of a pause not counted
  // before, 0 while the input keeps up.
  std::uint64_t unheard(afsk_modem::Clock::time_point now, std::uint64_t delivered);

 private:
  std::int64_t rate_;
  afsk_modem::Clock::time_point start_;
  std::int64_t shortest_;        // kShortest in samples
  std::int64_t lowest_lag_ = 0;  // samples
  std::int64_t counted_ = 0;
};

}  // namespace modem
