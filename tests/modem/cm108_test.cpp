/*
 * Checks how a CM108-style USB sound card is picked to key a transmitter, using made-up device
 * lists instead of real hardware. Each test builds HidDevice values with dev() and passes them to
 * the functions under test, which work from their arguments alone. The cases go from choosing
 * among the devices present, through matching a device to the sound card in use and the text and
 * bytes derived from it, to finding a known device again after it has moved to another node. That
 * last step builds on the first: it must refuse a card that choose() would accept.
 */
#include "modem/cm108.hpp"

#include <gtest/gtest.h>

namespace modem::cm108 {
namespace {

// The text fields after the ids default to empty, so a case spells out just what it depends on. An
// empty card or serial stands for a device that did not report one, which the matching tests rely
// on.
HidDevice dev(std::string path, std::uint16_t vendor, std::uint16_t product, std::string name = "", std::string card = "",
              std::string serial = "") {
  HidDevice d;
  d.path = std::move(path);
  d.vendor_id = vendor;
  d.product_id = product;
  d.name = std::move(name);
  d.sound_card = std::move(card);
  d.serial_number = std::move(serial);
  return d;
}

TEST(Cm108, Choose) {
  const HidDevice a = dev("/dev/hidraw1", 0x0D8C, 0x013C, "USB Audio Device", "Device");
  const HidDevice b = dev("/dev/hidraw2", 0x0D8C, 0x013C, "USB Audio Device", "Device_1");
  const HidDevice other = dev("/dev/hidraw3", 0x0D8C, 0x0012, "Headset");
  const HidDevice aioc = dev("/dev/hidraw4", 0x1209, 0x7388, "All-In-One-Cable");
  const HidDevice not_aioc = dev("/dev/hidraw5", 0x1209, 0x0001, "Something else");
  const HidDevice keyboard = dev("/dev/hidraw0", 0x046D, 0xC31C, "Keyboard");
  // Devices a and b share the name "USB Audio Device", which also appears in this hint's
  // description. The card identifier is what separates them: "Device" is a's, "Device_1" is b's.
  const SoundHint on_a{{"plughw:CARD=Device,DEV=0", "default"}, {"USB Audio Device, USB Audio", "Default"}};
  // Names both cards, so the hint alone cannot settle the choice. It gives an error without chosen
  // ids, and the first listed device with them.
  const SoundHint on_both{{"plughw:CARD=Device,DEV=0", "hw:CARD=Device_1,DEV=0"}, {}};
  const SoundHint by_description{{}, {"Headset mono analog"}};
  const SoundHint none{};
  struct Case {
    const char* what;
    std::vector<HidDevice> devices;
    Request request;
    SoundHint hint;
    std::string chosen;  // path, or the error text
  } cases[] = {
      {"the one candidate, whatever the path", {keyboard, a}, {"/dev/hidraw9", "", 0, 0}, none, "/dev/hidraw1"},
      {"the path decides", {a, b}, {"/dev/hidraw2", "", 0, 0}, none, "/dev/hidraw2"},
      {"the sound card decides", {b, a}, {}, on_a, "/dev/hidraw1"},
      {"by name in a description", {a, other}, {}, by_description, "/dev/hidraw3"},
      {"two that match", {a, b}, {}, on_both,
       "several CM108-style USB sound cards are plugged in: choose the one that keys this radio"},
      {"two and no hint", {a, b}, {}, none, "several CM108-style USB sound cards are plugged in: choose the one that keys this radio"},
      {"two that match, with the shared vendor: the first", {b, a}, {"", "", 0x0D8C, 0x013C}, on_both, "/dev/hidraw2"},
      {"the compatible interface", {keyboard, not_aioc, aioc}, {}, none, "/dev/hidraw4"},
      {"no candidate", {keyboard, not_aioc}, {}, none, "no CM108-style USB sound card is plugged in to key the transmitter"},
      {"the chosen ids are not plugged in", {a}, {"", "", 0x0D8C, 0x0012}, none,
       "the CM108 device chosen to key the transmitter (0d8c:0012) is not plugged in"},
      {"named in the failure", {keyboard}, {"", "My interface", 0x0D8C, 0x0012}, none,
       "the CM108 device chosen to key the transmitter (My interface) is not plugged in"},
  };
  for (const auto& c : cases) {
    // The request's ids are zero when no device was chosen. With ids set, a missing device is an
    // error even if another candidate is present: asking for 0d8c:0012 with just a plugged in must
    // not key a.
    auto got = choose(c.devices, c.request, c.hint);
    EXPECT_EQ(got ? got->path : got.error(), c.chosen) << c.what;
  }
}

// A card identifier is compared when the device has one; the name is used when it has none.
TEST(Cm108, SoundCardMatch) {
  const SoundHint hint{{"plughw:CARD=Device,DEV=0", "front:CARD=Other"}, {"USB PnP Sound Device, USB Audio"}};
  EXPECT_TRUE(sound_card_matches(hint, dev("", 0x0D8C, 1, "", "Device")));
  EXPECT_TRUE(sound_card_matches(hint, dev("", 0x0D8C, 1, "", "Other")));
  // "Dev" is the start of "Device" but not the whole piece between "CARD=" and the comma. The name
  // would match the description, yet it must not rescue a device whose card identifier differs.
  EXPECT_FALSE(sound_card_matches(hint, dev("", 0x0D8C, 1, "USB PnP Sound Device", "Dev"))) << "pieces match whole";
  EXPECT_TRUE(sound_card_matches(hint, dev("", 0x0D8C, 1, "  usb pnp sound device ")));
  // A blank name trims to nothing, and an empty string is found inside every description, so it
  // has to be ruled out explicitly.
  EXPECT_FALSE(sound_card_matches(hint, dev("", 0x0D8C, 1, "   ")));
}

TEST(Cm108, LabelAndReports) {
  EXPECT_EQ(label(dev("", 0x0D8C, 0x013C, "  C-Media Headset \n")), "C-Media Headset (0d8c:013c)");
  EXPECT_EQ(label(dev("", 0x0D8C, 0x013C, "   ")), "USB sound card (0d8c:013c)");
  // Pin n gives the mask 1 << (n - 1), so pin 3 gives 0x04. The third byte holds the mask in both
  // states, while the second holds it when keyed and is zero when unkeyed. Pins 0 and 7 fall
  // outside the range tested here and give the bytes of pin 3.
  struct Case {
    std::uint8_t pin;
    std::array<std::uint8_t, 4> keyed, unkeyed;
  } cases[] = {
      {1, {0x00, 0x01, 0x01, 0x00}, {0x00, 0x00, 0x01, 0x00}}, {2, {0x00, 0x02, 0x02, 0x00}, {0x00, 0x00, 0x02, 0x00}},
      {3, {0x00, 0x04, 0x04, 0x00}, {0x00, 0x00, 0x04, 0x00}}, {4, {0x00, 0x08, 0x08, 0x00}, {0x00, 0x00, 0x08, 0x00}},
      {0, {0x00, 0x04, 0x04, 0x00}, {0x00, 0x00, 0x04, 0x00}}, {7, {0x00, 0x04, 0x04, 0x00}, {0x00, 0x00, 0x04, 0x00}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(report(c.pin, true), c.keyed) << int(c.pin);
    EXPECT_EQ(report(c.pin, false), c.unkeyed) << int(c.pin);
  }
}

TEST(Cm108, FoundAgainOnlyWhenItIsTheSameDevice) {
  // Has a card identifier but no serial number, so the card decides: the node may change from
  // hidraw2 to hidraw7, but "Device_1" at the old node is a different device.
  const HidDevice known = dev("/dev/hidraw2", 0x0D8C, 0x013C, "USB Audio Device", "Device", "");
  struct Case {
    const char* what;
    HidDevice candidate;
    bool same;
  } cases[] = {
      {"same node", dev("/dev/hidraw2", 0x0D8C, 0x013C, "", ""), true},
      {"same card at another node", dev("/dev/hidraw7", 0x0D8C, 0x013C, "", "Device"), true},
      {"another card at the same node", dev("/dev/hidraw2", 0x0D8C, 0x013C, "", "Device_1"), false},
      {"another card at another node", dev("/dev/hidraw3", 0x0D8C, 0x013C, "", "Device_1"), false},
      {"other ids", dev("/dev/hidraw2", 0x0D8C, 0x0012, "", "Device"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_device(known, c.candidate), c.same) << c.what;

  // With serial numbers on both sides the node carries no weight: SN1 is recognised at hidraw9,
  // and SN2 is refused at the very node SN1 had.
  const HidDevice with_serial = dev("/dev/hidraw2", 0x1209, 0x7388, "AIOC", "", "SN1");
  EXPECT_TRUE(same_device(with_serial, dev("/dev/hidraw9", 0x1209, 0x7388, "AIOC", "", "SN1")));
  EXPECT_FALSE(same_device(with_serial, dev("/dev/hidraw2", 0x1209, 0x7388, "AIOC", "", "SN2")));

  // Only the other card is plugged in: it is not taken, even though choose() alone would.
  const std::vector<HidDevice> others = {dev("/dev/hidraw3", 0x0D8C, 0x013C, "USB Audio Device", "Device_1")};
  const Request any{};
  // Establishes that the lone card is acceptable to choose(), so the refusal below can come just
  // from its not being the known device.
  ASSERT_TRUE(choose(others, any, {}));
  auto again = find_again(others, known, any, {});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "the CM108 device chosen to key the transmitter (USB Audio Device (0d8c:013c)) is not plugged in");
  // Two candidates and no hint would make choose() fail, but the known card identifier singles out
  // the second, at a node it did not have before.
  const std::vector<HidDevice> both = {others[0], dev("/dev/hidraw5", 0x0D8C, 0x013C, "USB Audio Device", "Device")};
  EXPECT_EQ(find_again(both, known, any, {}).value().path, "/dev/hidraw5");
}

}  // namespace
}  // namespace modem::cm108
