#pragma once
// Whether two sound devices sit on one sound card, from the card their ids or names carry: a
// copy for the user's ears must never go out on the card that feeds the radio.

#include <optional>
#include <string>
#include <string_view>

#include "modem/audio/sound_devices.hpp"

namespace sstv {

// The text after "CARD=" up to the next comma, trimmed and in lower case; none when empty.
std::optional<std::string> card_of_id(std::string_view id);

// The card in a name's last bracketed group, skipping groups of digits such as the " (2)" that
// tells equal names apart: "Line Out (Studio Card) (2)" gives "studio card".
std::optional<std::string> card_of_name(std::string_view name);

// Equal ids; else the cards of both ids; else equal cards of both names.
bool same_card(const modem::audio::DeviceEntry& a, const modem::audio::DeviceEntry& b);

}  // namespace sstv
