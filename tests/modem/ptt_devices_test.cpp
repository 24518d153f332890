/*
 * Builds a fake sysfs tree of USB devices, hidraw nodes and a sound card, then compares the whole
 * PTT device listing with literal JSON, so selection, field values, key order and sorting are
 * checked at once. A second test runs the command itself through the runtime and checks the shape
 * of its answer.
 */
#include "modem/ptt_devices.hpp"

#include <gtest/gtest.h>

#include "../os/linux/fake_sysfs.hpp"
#include "modem/commands.hpp"

namespace modem {
namespace {

TEST(PttDevices, Cm108StyleCardsByNameThenPath) {
  os::linux::hid::test::FakeSysfs sys;
  const auto b1 = sys.usb("1-1", "USB Audio Device", "C-Media Electronics Inc.", "SN9");
  const auto b2 = sys.usb("1-2", "USB Audio Device");
  const auto a = sys.usb("1-3", "AIOC");
  const auto keyboard = sys.usb("1-4", "Keyboard");
  // The ids are hexadecimal here and decimal in the listing: 0D8C is 3468 and 013C is 316.
  sys.hidraw("hidraw9", b1, "HID_ID=0003:00000D8C:0000013C\n");
  sys.hidraw("hidraw10", b2, "HID_ID=0003:00000D8C:00000012\n", false);
  sys.hidraw("hidraw1", a, "HID_ID=0003:00001209:00007388\n");
  sys.hidraw("hidraw0", keyboard, "HID_ID=0003:0000046D:0000C31C\n");
  // Shares its USB parent and vendor id with hidraw1 but has another product id, and is expected
  // to be left out: for 1209 the vendor alone does not qualify.
  sys.hidraw("hidraw2", a, "HID_ID=0003:00001209:00000001\n");
  sys.card("card1", b1, "Device");

  auto listing = ptt_device_listing(sys.roots());
  ASSERT_TRUE(listing) << listing.error();
  const std::string dev = sys.roots().dev.string();
  const nlohmann::ordered_json expected = nlohmann::ordered_json::parse(
      R"([{"path":")" + dev + R"(/hidraw1","vendorId":4617,"productId":29576,"name":"AIOC","manufacturer":"","serialNumber":"","accessible":true,"soundCard":""},)" +
      R"({"path":")" + dev + R"(/hidraw10","vendorId":3468,"productId":18,"name":"USB Audio Device","manufacturer":"","serialNumber":"","accessible":false,"soundCard":""},)" +
      R"({"path":")" + dev + R"(/hidraw9","vendorId":3468,"productId":316,"name":"USB Audio Device","manufacturer":"C-Media Electronics Inc.","serialNumber":"SN9","accessible":true,"soundCard":"Device"}])");
  // As bytes '1' sorts before '9', so hidraw10 precedes hidraw9.
  EXPECT_EQ(listing->dump(), expected.dump()) << "keys in order, sorted by name then by path byte by byte";
}

TEST(PttDevices, CommandRunsOnTheBlockingPool) {
  auto answer = runtime::block_on(modem_ptt_devices(), std::chrono::seconds(20));
  ASSERT_TRUE(answer) << "the listing did not come back";
  ASSERT_TRUE(*answer) << answer->error();
  EXPECT_TRUE((*answer)->is_array());
  // An empty array passes too, so the machine needs no such device.
  for (const auto& d : **answer) EXPECT_TRUE(d["vendorId"] == 0x0D8C || d["vendorId"] == 0x1209) << d.dump();
}

}  // namespace
}  // namespace modem
