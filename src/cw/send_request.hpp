#pragma once
// A Morse text to send: the page's options, the sender made from them, the whole sound with
// its lead and tail silences, and its length.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "cw/morse_sender.hpp"
#include "sending/options.hpp"
#include "sstv_modem/sound.hpp"

namespace cw {

struct SendRequest {
  std::string text;  // as given, not trimmed
  double wpm = 0;
  double spacing_wpm = 0;  // the overall speed; `wpm` when the page gave 0 or less
  double pitch_hz = 0;
  double hold_level = 0.1;
  bool hold = false;

  // Fails with the sender's "WPM {}" or "spacing WPM {} against {}".
  std::expected<MorseSender, std::string> sender(double rate) const;
};

struct SendOptions {
  SendRequest request;
  sending::RouteChoice route;
};

// Unknown keys are ignored; the first fault is "missing field `{}`" or the reader's type text.
std::expected<SendOptions, std::string> read_send_options(const nlohmann::json& options);

// The length of the whole sound: 0.3 s of silence, the Morse, 0.2 s of silence.
std::expected<double, std::string> seconds(const SendRequest& request);

struct Sound {
  std::unique_ptr<sstv_modem::SoundSequence> sequence;
  std::shared_ptr<const std::atomic<std::uint64_t>> position;  // the sender's place in the text
};
std::expected<Sound, std::string> sound(const SendRequest& request, double rate);

}  // namespace cw
