#pragma once
// The readable name of a sound device: only the "plughw" device of a card with a named ALSA
// card id gets one, since a card given by number has no name that survives a restart.

#include <optional>
#include <string>
#include <string_view>

namespace os::linux::audio {

// The first line of `description`, trimmed, or the card id when that line is blank; none for
// any id other than "[alsa:]plughw:CARD={named id}[,...]".
std::optional<std::string> label(std::string_view id, std::string_view description);

}  // namespace os::linux::audio
