// The page's sound-device list and finding a remembered choice again, on a fake audio system.

#include "modem/audio/sound_devices.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_audio_host.hpp"

namespace modem::audio {
namespace {

using test_support::FakeAudioHost;

// Joins each entry as "id = name", so one comparison checks ids, names and order together.
std::vector<std::string> names(const std::vector<DeviceEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.id + " = " + e.name);
  return out;
}

TEST(SoundDevices, ListsPlughwOfNamedCardsByDirection) {
  // A device added without a direction counts for both lists, as Device shows; Mic and Speaker
  // land in one list each. The hw, default and sysdefault entries are dropped, and so is the card
  // known by a number, CARD=1.
  FakeAudioHost host;
  // The name is the first line of the description; the second line is ALSA's remark on the kind of
  // access.
  host.add("hw:CARD=Device,DEV=0", "USB Audio Device\nDirect hardware device");
  host.add("plughw:CARD=Device,DEV=0", "USB Audio Device\nHardware device with all software conversions");
  host.add("default", "Default ALSA Output");
  host.add("sysdefault:CARD=Device", "USB Audio Device\nDefault Audio Device");
  host.add("plughw:CARD=1,DEV=0", "Numbered card");
  host.add("plughw:CARD=Mic,DEV=0", "Microphone", Direction::capture);
  // A blank description still gives an entry, named after the card id: "Speaker".
  host.add("plughw:CARD=Speaker,DEV=0", " \n", Direction::playback);
  // A PCM name listed a second time adds no entry and leaves the first one's name alone.
  host.add("plughw:CARD=Device,DEV=0", "Listed twice");
  // No description at all drops the device, unlike the blank one above.
  host.add("plughw:CARD=Broken,DEV=0", "").info.description.reset();

  auto list = list_devices(host);
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(names(list->inputs), (std::vector<std::string>{"alsa:plughw:CARD=Device,DEV=0 = USB Audio Device",
                                                           "alsa:plughw:CARD=Mic,DEV=0 = Microphone"}));
  EXPECT_EQ(names(list->outputs), (std::vector<std::string>{"alsa:plughw:CARD=Device,DEV=0 = USB Audio Device",
                                                            "alsa:plughw:CARD=Speaker,DEV=0 = Speaker"}));
}

TEST(SoundDevices, IdenticalCardsAreToldApart) {
  FakeAudioHost host;
  // The first of several equal names stays bare and the numbering starts at 2, in listing order.
  for (const char* card : {"Device", "Device_1", "Device_2"})
    host.add(std::string("plughw:CARD=") + card + ",DEV=0", "USB PnP Sound Device");
  auto list = list_devices(host);
  ASSERT_TRUE(list);
  EXPECT_EQ(names(list->inputs),
            (std::vector<std::string>{"alsa:plughw:CARD=Device,DEV=0 = USB PnP Sound Device",
                                      "alsa:plughw:CARD=Device_1,DEV=0 = USB PnP Sound Device (2)",
                                      "alsa:plughw:CARD=Device_2,DEV=0 = USB PnP Sound Device (3)"}));

  // c is the second entry that came in as "N", so it becomes "N (2)" although b already has that
  // name. Names can therefore still coincide afterwards, and the id is what tells such entries
  // apart.
  std::vector<DeviceEntry> remembered{{"a", "N"}, {"b", "N (2)"}, {"c", "N"}};
  name_apart(remembered);
  EXPECT_EQ(names(remembered), (std::vector<std::string>{"a = N", "b = N (2)", "c = N (2)"}))
      << "only the names as they were are compared";
}

TEST(SoundDevices, ListingFailsOrIsEmpty) {
  FakeAudioHost host;
  host.list_error = "no hints";
  auto failed = list_devices(host);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "could not list the sound devices: no hints");

  // A system with nothing but unlisted devices is a success with two empty arrays, not an error.
  FakeAudioHost empty;
  empty.add("default", "Default");
  auto list = list_devices(empty);
  ASSERT_TRUE(list);
  EXPECT_EQ(to_json(*list).dump(), R"({"inputs":[],"outputs":[]})");
}

TEST(SoundDevices, FindingAChoice) {
  // The search goes by id first, then by name, both within the list for the wanted direction. An
  // empty id skips this and takes the host's default device, which the lists leave out.
  FakeAudioHost host;
  host.default_name = "default";
  host.add("default", "Default ALSA Output");
  host.add("plughw:CARD=Radio,DEV=0", "Radio");
  host.add("plughw:CARD=Out,DEV=0", "Speaker", Direction::playback);
  // Twin is an output and Twin_1 is both, so Twin_1 is plain "Twin" among the inputs but "Twin
  // (2)" among the outputs. The last three cases rest on this.
  host.add("plughw:CARD=Twin,DEV=0", "Twin", Direction::playback);
  host.add("plughw:CARD=Twin_1,DEV=0", "Twin");

  struct Case {
    std::string what;
    DeviceEntry choice;
    bool capture;
    std::string found;  // PCM name, or the error
  } cases[] = {
      {"empty id is the default, whatever the name", {"", "Radio"}, true, "default"},
      {"by id", {"alsa:plughw:CARD=Radio,DEV=0", "whatever"}, true, "plughw:CARD=Radio,DEV=0"},
      {"an id that is gone, found by its listed name",
       {"alsa:plughw:CARD=Gone,DEV=0", "Radio"},
       false,
       "plughw:CARD=Radio,DEV=0"},
      {"an output-only id asked as input, its name no input's",
       {"alsa:plughw:CARD=Out,DEV=0", "Speaker"},
       true,
       "the sound input device \"Speaker\" is not connected"},
      {"an id of another host",
       {"pulse:plughw:CARD=Radio,DEV=0", ""},
       true,
       "the sound input device \"pulse:plughw:CARD=Radio,DEV=0\" is not connected"},
      {"names are those of the direction's own list", {"alsa:gone", "Twin"}, true, "plughw:CARD=Twin_1,DEV=0"},
      {"the second output named Twin is Twin (2)", {"alsa:gone", "Twin (2)"}, false, "plughw:CARD=Twin_1,DEV=0"},
      {"the first output named Twin", {"alsa:gone", "Twin"}, false, "plughw:CARD=Twin,DEV=0"},
  };
  for (const auto& c : cases) {
    auto found = find_device(host, c.choice, c.capture);
    // A found device gives its bare PCM name, without the "alsa:" that ids carry. The error quotes
    // the choice's name, or its id when the name is empty.
    EXPECT_EQ(found ? found->pcm : found.error(), c.found) << c.what;
  }

  FakeAudioHost none;
  auto missing = find_device(none, {"", ""}, false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "this computer has no sound output device");
}

TEST(SoundDevices, DescribeGivesIdAndReadableName) {
  FakeAudioHost host;
  host.default_name = "default";
  host.add("default", "Default ALSA Output (currently PulseAudio Sound Server)");
  host.add("plughw:CARD=Radio,DEV=0", "Radio Card\nsecond line");
  auto radio = describe(host, {"alsa:plughw:CARD=Radio,DEV=0", ""}, true);
  ASSERT_TRUE(radio);
  EXPECT_EQ(radio->id, "alsa:plughw:CARD=Radio,DEV=0");
  EXPECT_EQ(radio->name, "Radio Card");
  // An empty choice comes back with the id of the device it stood for, and with its description as
  // the name, even though "default" is in neither list.
  auto fallback = describe(host, {"", ""}, false);
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->id, "alsa:default");
  EXPECT_EQ(fallback->name, "Default ALSA Output (currently PulseAudio Sound Server)");
}

}  // namespace
}  // namespace modem::audio
