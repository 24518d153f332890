/*
 * Picks a way to the radio and plays a sound over it. choose_route turns the page's choice into a
 * Route, and play_over dispatches on its type. Either branch first learns the output rate, then
 * has the caller's factory build the sound for it, then blocks until playing ends.
 */
#include "sending/route.hpp"

#include "modem/audio/audio_link.hpp"

namespace sending {
namespace {

using namespace std::chrono_literals;

std::expected<bool, std::string> over_modem(const ModemRoute& route, std::chrono::steady_clock::duration limit,
                                            const std::atomic<bool>& stop, const MakeSource& make) {
  std::uint32_t rate;
  {
    // The record is let go at the end of this block, before the factory and the transmission run.
    auto record = route.tnc->record();
    rate = record->output_rate;
  }
  auto source = make(rate, std::nullopt);
  if (!source) return std::unexpected(source.error());
  return route.tnc->transmit_stream(limit, std::move(*source), stop);
}

std::expected<bool, std::string> over_phone(const PhoneRoute& route, const std::atomic<bool>& stop,
                                            const std::shared_ptr<modem::audio::AudioHost>& host, const MakeSource& make) {
  if (stop) return false;
  auto opened = modem::audio::open_either(host, std::nullopt, route.output, [](std::optional<std::string>) {});
  if (!opened) return std::unexpected(opened.error());
  modem::audio::AudioLink& link = opened->link;
  // Asked again because the stop may have come while the device was opening. From here on every
  // way out stops the link.
  if (stop) {
    link.stop();
    return false;
  }
  const std::uint32_t rate = opened->player.rate();
  auto source = make(rate, route.output);
  if (!source) {
    link.stop();
    return std::unexpected(source.error());
  }
  auto played = opened->player.play_live(rate, std::move(*source), stop, 500ms);
  link.stop();
  return played;
}

}  // namespace

std::expected<Route, std::string> choose_route(const RouteChoice& choice, const TncLookup& tnc_of) {
  // Tests presence, not value: channel 0 still means a modem.
  if (!choice.channel) return PhoneRoute{DeviceEntry{choice.output_id, choice.output_name}};
  auto tnc = tnc_of(*choice.channel);
  if (!tnc) return std::unexpected(tnc.error());
  return ModemRoute{std::move(*tnc)};
}

std::string_view via(const Route& route) {
  return std::holds_alternative<ModemRoute>(route) ? "audio-channel" : "phone";
}

std::expected<bool, std::string> play_over(const Route& route, std::chrono::steady_clock::duration limit,
                                           const std::atomic<bool>& stop, const std::shared_ptr<modem::audio::AudioHost>& host,
                                           const MakeSource& make) {
  // The limit goes to the modem alone; the phone route plays until the sound ends or the stop is
  // raised.
  if (const auto* modem = std::get_if<ModemRoute>(&route)) return over_modem(*modem, limit, stop, make);
  return over_phone(std::get<PhoneRoute>(route), stop, host, make);
}

}  // namespace sending
