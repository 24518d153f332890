// Which sound devices get a readable name, and which name.

#include "os/linux/audio_label.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace os::linux::audio {
namespace {

TEST(AudioLabel, OnlyPlughwOfANamedCard) {
  // The "alsa:" prefix and the DEV part may be missing, but another host's prefix, a numbered card
  // or an empty card id gives no label. The label is the description's first line, trimmed of
  // white space including the no-break space. If nothing is left of that line, the card id serves,
  // even when a second line has text.
  struct Case {
    std::string id, description;
    std::optional<std::string> label;
  } cases[] = {
      {"alsa:plughw:CARD=Device,DEV=0", "USB Audio Device, USB Audio\nHardware device with all software conversions",
       "USB Audio Device, USB Audio"},
      {"plughw:CARD=Device,DEV=0", "  C-Media USB\u00a0\n", "C-Media USB"},
      {"alsa:plughw:CARD=Device", "Card", "Card"},
      {"alsa:plughw:CARD=Device,DEV=0", " \t\nsecond line", "Device"},
      {"alsa:plughw:CARD=Device,DEV=0", "", "Device"},
      {"alsa:plughw:CARD=1,DEV=0", "Numbered card", std::nullopt},
      {"alsa:plughw:CARD=,DEV=0", "No card id", std::nullopt},
      {"alsa:hw:CARD=Device,DEV=0", "Direct hardware", std::nullopt},
      {"alsa:sysdefault:CARD=Device", "Default audio device", std::nullopt},
      {"alsa:default", "Default ALSA Output", std::nullopt},
      {"alsa:plughw:0,0", "By number", std::nullopt},
      {"pulse:plughw:CARD=Device,DEV=0", "Another host's id", std::nullopt},
  };
  // nullopt means the device gets no label, which is different from an empty one.
  for (const auto& c : cases) EXPECT_EQ(label(c.id, c.description), c.label) << c.id << " / " << c.description;
}

}  // namespace
}  // namespace os::linux::audio
