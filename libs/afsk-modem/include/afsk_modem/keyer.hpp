#pragma once
// Keying the transmitter under a time limit: a watchdog thread ("modem-ptt-watchdog") unkeys a
// transmitter that stays keyed past the limit, and every unkey is tried three times.

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <thread>

#include "afsk_modem/clock.hpp"
#include "afsk_modem/transmit_io.hpp"

namespace afsk_modem {

class Keyer {
 public:
  // Starts the watchdog; a watchdog that cannot be started is left out without a word.
  Keyer(std::unique_ptr<Ptt> ptt, Note note, Clock& clock = Clock::system());
  // Stops the watchdog, unkeys whatever happened before, and joins the watchdog.
  ~Keyer();
  Keyer(const Keyer&) = delete;
  Keyer& operator=(const Keyer&) = delete;

  // true: keys for at most `limit`; "could not key the transmitter: {}" when the key fails
  // (after trying to unkey). false: unkeys; "could not unkey the transmitter" after three
  // failed attempts, or "the transmitter was keyed for too long and was cut off" when the
  // watchdog unkeyed this keying.
  std::expected<void, std::string> key_for(bool on, Clock::duration limit);

  // Up to three unkey attempts without pause, each failure noted; true when one succeeded.
  bool force_up();

  bool has_watchdog() const { return watchdog_.joinable(); }

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  std::thread watchdog_;
};

}  // namespace afsk_modem
