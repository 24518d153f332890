#pragma once
// The two ways a transmission reaches the radio: a running modem's transmit controller, which
// waits for a clear channel and keys the transmitter, or a sound output such as a cable to the
// radio's microphone input. Both pull the sound block by block while it plays.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "afsk_modem/tnc.hpp"
#include "modem/audio/audio_host.hpp"
#include "modem/audio/sound_devices.hpp"
#include "sending/options.hpp"

namespace sending {

using afsk_modem::ChunkSource;
using modem::audio::DeviceEntry;

struct ModemRoute {
  std::shared_ptr<afsk_modem::Tnc> tnc;
};
struct PhoneRoute {
  DeviceEntry output;
};
using Route = std::variant<ModemRoute, PhoneRoute>;

// The running modem of that id, or "the audio modem is not running".
using TncLookup = std::function<std::expected<std::shared_ptr<afsk_modem::Tnc>, std::string>(std::uint32_t id)>;

std::expected<Route, std::string> choose_route(const RouteChoice& choice, const TncLookup& tnc_of);

// "audio-channel" or "phone", as the page reads it.
std::string_view via(const Route& route);

// Makes the sound once its rate is known; `output` is the sound output it will play on (none
// on the modem route). A failure ends the transmission as failed.
using MakeSource = std::function<std::expected<ChunkSource, std::string>(std::uint32_t rate,
                                                                         const std::optional<DeviceEntry>& output)>;

// Plays the sound over the route: true when all of it was played, false when `stop` ended it
// (then the transmitter is never keyed afterwards, nor the output played), or the failure. A
// stop is seen while the controller waits for its turn or a clear channel and right after the
// sound output opens. The modem route keys for at most `limit`; the phone route keeps half a
// second queued and waits until it has been heard.
std::expected<bool, std::string> play_over(const Route& route, std::chrono::steady_clock::duration limit,
                                           const std::atomic<bool>& stop, const std::shared_ptr<modem::audio::AudioHost>& host,
                                           const MakeSource& make);

}  // namespace sending
