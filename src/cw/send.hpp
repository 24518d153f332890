#pragma once
// Sending a Morse text over a modem's transmitter or a sound output, with its place in the
// text reported as it plays and one finished event at the end.

#include <atomic>
#include <cstdint>
#include <memory>

#include "common/emitter.hpp"
#include "cw/manager.hpp"
#include "cw/send_request.hpp"
#include "listen_input/listen_input.hpp"
#include "modem/audio/audio_host.hpp"
#include "sending/route.hpp"

namespace cw {

// What one sending owns; moved into its thread.
struct Sending {
  SendRequest request;
  std::uint64_t length = 0;  // of the text, in UTF-16 code units
  sending::Route route;
  listen_input::Transmitting guard;  // released last: the input stays muted until the end
  common::Emitter emit;
  std::shared_ptr<modem::audio::AudioHost> audio;
};

// The body of the "cw-send" thread.
void send(Sending sending, const std::atomic<bool>& stop);

// The steps of `cw_send` up to its thread's start, on the blocking pool: answers the route
// text. Every failure before the thread starts leaves nothing behind.
std::expected<std::string, std::string> start_sending(CwManager& cw, const sending::TncLookup& tnc_of,
                                                      SendOptions options, common::Emitter emit);

}  // namespace cw
