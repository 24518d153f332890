/*
 * Fills scratch sysfs and /dev trees through FakeSysfs and checks what the device listing and its
 * helpers read back from them. Passing sys.roots() keeps the machine's own devices out of the
 * results. Listed devices are looked up by node path and card ids are sorted before comparing, so
 * no check depends on the order in which a directory is read.
 */
#include "os/linux/hidraw_list.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "fake_sysfs.hpp"

namespace os::linux::hid {
namespace {

namespace fs = std::filesystem;

// Returns a pointer into `devices`, valid only while that vector lives and is not changed. Null
// means no device has the path, so callers assert on it before reading any field.
const HidDevice* find(const std::vector<HidDevice>& devices, const std::string& path) {
  auto it = std::find_if(devices.begin(), devices.end(), [&](const HidDevice& d) { return d.path == path; });
  return it == devices.end() ? nullptr : &*it;
}

TEST(HidrawList, DevicesFromSysfs) {
  test::FakeSysfs sys;
  const auto cm108 = sys.usb("1-1", "C-Media USB Headphone Set  \n", "C-Media Electronics Inc.", "");
  sys.hidraw("hidraw0", cm108, "DRIVER=hid-generic\nHID_ID=0003:00000D8C:0000013C\nHID_NAME=C-Media uevent name\nHID_UNIQ=\n");
  sys.card("card1", cm108, "Device");
  const auto blank = sys.usb("1-2", " \n", "", "AB12");
  // Both sources give a serial here, and the USB device's own AB12 must win over HID_UNIQ. The
  // CRLF line ends must not leak into the name, and `false` leaves out the /dev node.
  sys.hidraw("hidraw1", blank, "HID_ID=0003:00001209:00007388\r\nHID_NAME=From uevent\r\nHID_UNIQ=ignored\r\n", false);
  const fs::path bt = sys.roots().sys / "devices/virtual/bluetooth/hci0";
  sys.hidraw("hidraw2", bt, "HID_ID=0005:0000046D:0000B33D\nHID_NAME=BT Keyboard\nHID_UNIQ=aa:bb:cc:dd:ee:ff\n");
  // This and the next three have a node and a USB parent just like hidraw0, so only the HID_ID
  // line can keep them off the list. 00010000 is 65536, one more than 16 bits hold.
  sys.hidraw("hidraw3", cm108, "HID_ID=0003:00010000:00000001\n");         // vendor too large
  sys.hidraw("hidraw4", cm108, "HID_NAME=no ids\n");                         // no HID_ID
  sys.hidraw("hidraw5", cm108, "HID_ID=10003:00000D8C:0000013C\n");          // bus too large
  sys.hidraw("hidraw6", cm108, "HID_ID=0003:00000D8C\n");                    // two pieces
  // Both entries lead to the same USB device as card1 but carry the id "Other". Since sound_card
  // must still be "Device", neither controlC1 nor a bare `card` without a number may count as a
  // card.
  sys.sound_entry("controlC1", cm108);
  sys.sound_entry("card", cm108);

  auto devices = list(sys.roots());
  ASSERT_TRUE(devices) << devices.error();
  // Seven hidraw entries were made and four have a bad HID_ID. One bad entry is skipped by itself
  // and does not fail the whole listing.
  ASSERT_EQ(devices->size(), 3u);

  const HidDevice* usb = find(*devices, sys.dev("hidraw0").string());
  ASSERT_NE(usb, nullptr);
  EXPECT_EQ(usb->vendor_id, 0x0D8C);
  EXPECT_EQ(usb->product_id, 0x013C);
  EXPECT_EQ(usb->name, "C-Media USB Headphone Set");
  EXPECT_EQ(usb->manufacturer, "C-Media Electronics Inc.");
  EXPECT_EQ(usb->serial_number, "");
  EXPECT_EQ(usb->sound_card, "Device");
  EXPECT_TRUE(usb->accessible);

  const HidDevice* fallback = find(*devices, sys.dev("hidraw1").string());
  ASSERT_NE(fallback, nullptr);
  EXPECT_EQ(fallback->vendor_id, 0x1209);
  EXPECT_EQ(fallback->product_id, 0x7388);
  EXPECT_EQ(fallback->name, "From uevent") << "a blank product file gives way to HID_NAME";
  EXPECT_EQ(fallback->serial_number, "AB12");
  EXPECT_EQ(fallback->sound_card, "");
  EXPECT_FALSE(fallback->accessible) << "no node to open";

  const HidDevice* wireless = find(*devices, sys.dev("hidraw2").string());
  ASSERT_NE(wireless, nullptr);
  EXPECT_EQ(wireless->name, "BT Keyboard");
  EXPECT_EQ(wireless->serial_number, "aa:bb:cc:dd:ee:ff");
  EXPECT_EQ(wireless->manufacturer, "");
  EXPECT_EQ(wireless->sound_card, "");
}

TEST(HidrawList, MissingOrUnreadableClassDirectory) {
  test::FakeSysfs sys;
  auto none = list(sys.roots());
  // FakeSysfs makes no class/hidraw until a device is added. A missing directory means no devices,
  // not an error.
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // A file where the directory should be cannot be listed.
  fs::create_directories(sys.roots().sys / "class");
  test::FakeSysfs::write(sys.roots().sys / "class/hidraw", "");
  auto broken = list(sys.roots());
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "could not list HID devices: Not a directory (os error 20)");
}

TEST(HidrawList, Helpers) {
  // The key must match the whole name before the equals sign, so HID_NAMES and XHID_NAME are
  // passed over. The first of two equal keys wins, and a missing key reads as empty.
  struct Case {
    const char* text;
    const char* key;
    const char* value;
  } cases[] = {
      {"HID_NAME=  Name  \n", "HID_NAME", "Name"},
      {"HID_NAMES=x\nHID_NAME=y\n", "HID_NAME", "y"},
      {"HID_UNIQ=first\r\nHID_UNIQ=second\n", "HID_UNIQ", "first"},
      {"XHID_NAME=x\n", "HID_NAME", ""},
      {"HID_NAME=last line without newline", "HID_NAME", "last line without newline"},
      {"", "HID_UNIQ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(uevent_value(c.text, c.key), c.value) << c.text;

  test::FakeSysfs sys;
  const auto dir = sys.usb("2-1", "\xff\xfe not text");
  EXPECT_EQ(read_trimmed(dir / "product"), "") << "not UTF-8";
  EXPECT_EQ(read_trimmed(dir / "missing"), "");
  EXPECT_EQ(read_trimmed(dir / "idVendor"), "0d8c");
  // Existence comes first: `dir` is a USB device, yet a missing path below it gives nothing. Once
  // the folders exist, the search climbs two levels and returns `dir` in canonical form.
  EXPECT_EQ(usb_device(dir / "deeper/still"), std::nullopt) << "a path that does not exist";
  fs::create_directories(dir / "deeper/still");
  EXPECT_EQ(usb_device(dir / "deeper/still"), fs::canonical(dir));
  EXPECT_EQ(usb_device(sys.roots().dev), std::nullopt);

  sys.card("card0", dir, "Zero");
  sys.card("card12", sys.usb("2-2"), "Twelve");
  sys.sound_entry("pcmC0D0p", dir);
  const fs::path no_usb = sys.roots().sys / "devices/platform/snd";
  fs::create_directories(no_usb);
  sys.card("card3", no_usb, "Onboard");
  // Of the five entries, pcmC0D0p is no card and card3 has no USB device above it, so card0 and
  // card12 remain.
  auto cards = sound_cards(sys.roots());
  std::vector<std::string> ids;
  for (const auto& c : cards) ids.push_back(c.id);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"Twelve", "Zero"}));
}

}  // namespace
}  // namespace os::linux::hid
