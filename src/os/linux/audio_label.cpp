/*
 * Derives a sound device's readable name from its ALSA id and description.
 */
#include "os/linux/audio_label.hpp"

#include <algorithm>

#include "common/utf8.hpp"

namespace os::linux::audio {

std::optional<std::string> label(std::string_view id, std::string_view description) {
  if (id.starts_with("alsa:")) id.remove_prefix(5);
  constexpr std::string_view kPrefix = "plughw:CARD=";
  if (!id.starts_with(kPrefix)) return std::nullopt;
  id.remove_prefix(kPrefix.size());
  // From "alsa:plughw:CARD=PCH,DEV=0" this leaves "PCH"; without a comma the whole rest is the
  // card. "CARD=1" is all digits and gets no label.
  const std::string_view card = id.substr(0, id.find(','));
  if (card.empty() || std::all_of(card.begin(), card.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const std::string_view line = common::trim_white_space(description.substr(0, description.find('\n')));
  return std::string(line.empty() ? card : line);
}

}  // namespace os::linux::audio
