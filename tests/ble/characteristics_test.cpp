/*
 * Checks how a tree of BlueZ services becomes the page's list of characteristics, how a bare UUID
 * is looked up in that tree, and how BlueZ's flag words map to property bits. The first two tests
 * share the tree from tnc(), whose order and spelling differ from the expected results. The input
 * is plain data, so no bus is needed.
 */
#include "ble/characteristics.hpp"

#include <gtest/gtest.h>

namespace {

using ble::bluez::Characteristic;
using ble::bluez::Service;

constexpr const char* kHeartRate = "0000180d-0000-1000-8000-00805f9b34fb";
constexpr const char* kBattery = "0000180f-0000-1000-8000-00805f9b34fb";
constexpr const char* kUart = "6e400001-b5a3-f393-e0a9-e50e24dcca9e";
constexpr const char* kShared = "00002a37-0000-1000-8000-00805f9b34fb";

// In BlueZ's order (by handle), which is not the page's.
std::vector<Service> tnc() {
  // The entries carry what has to be normalised: services out of UUID order, an upper-case UUID,
  // the short form 2a19, extra property bits 0x01 and 0x80 that the list has no field for, and a
  // service without characteristics, which adds no entry.
  return {
      {"/dev/service0010",
       kUart,
       {{"/dev/service0010/char0013", "6e400003-b5a3-f393-e0a9-e50e24dcca9e", ble::bluez::kNotify},
        {"/dev/service0010/char0011", "6E400002-B5A3-F393-E0A9-E50E24DCCA9E",
         ble::bluez::kWrite | ble::bluez::kWriteWithoutResponse},
        {"/dev/service0010/char0015", kShared, ble::bluez::kIndicate}}},
      {"/dev/service0020", kHeartRate, {{"/dev/service0020/char0021", kShared, ble::bluez::kNotify | 0x01 | 0x80}}},
      {"/dev/service0030", kBattery, {{"/dev/service0030/char0031", "2a19", ble::bluez::kRead}}},
      {"/dev/service0040", "0000fff0-0000-1000-8000-00805f9b34fb", {}},
  };
}

TEST(Characteristics, ListsServicesAndCharacteristicsInUuidOrderWithTheirProperties) {
  auto list = ble::describe_characteristics(tnc());
  auto expected = nlohmann::ordered_json::parse(R"([
    {"service": "0000180d-0000-1000-8000-00805f9b34fb", "uuid": "00002a37-0000-1000-8000-00805f9b34fb",
     "read": false, "write": false, "writeWithoutResponse": false, "notify": true, "indicate": false},
    {"service": "0000180f-0000-1000-8000-00805f9b34fb", "uuid": "00002a19-0000-1000-8000-00805f9b34fb",
     "read": true, "write": false, "writeWithoutResponse": false, "notify": false, "indicate": false},
    {"service": "6e400001-b5a3-f393-e0a9-e50e24dcca9e", "uuid": "00002a37-0000-1000-8000-00805f9b34fb",
     "read": false, "write": false, "writeWithoutResponse": false, "notify": false, "indicate": true},
    {"service": "6e400001-b5a3-f393-e0a9-e50e24dcca9e", "uuid": "6e400002-b5a3-f393-e0a9-e50e24dcca9e",
     "read": false, "write": true, "writeWithoutResponse": true, "notify": false, "indicate": false},
    {"service": "6e400001-b5a3-f393-e0a9-e50e24dcca9e", "uuid": "6e400003-b5a3-f393-e0a9-e50e24dcca9e",
     "read": false, "write": false, "writeWithoutResponse": false, "notify": true, "indicate": false}
  ])");
  EXPECT_EQ(list, expected) << list.dump(1);
  // No services gives an empty array, not null.
  EXPECT_EQ(ble::describe_characteristics({}).dump(), "[]");
}

// kShared sits in both the UART and the heart rate service. UART comes first in tnc(), yet
// 0000180d sorts below 6e400001, so the answer is char0021, in line with the order of the
// described list.
TEST(Characteristics, AUuidTwoServicesShareResolvesToTheLowerService) {
  struct Case {
    const char* uuid;
    const char* path;  // nullptr: none
  };
  const Case cases[] = {
      {kShared, "/dev/service0020/char0021"},
      {"6e400002-b5a3-f393-e0a9-e50e24dcca9e", "/dev/service0010/char0011"},
      {"00002a19-0000-1000-8000-00805f9b34fb", "/dev/service0030/char0031"},
      {"6e400009-b5a3-f393-e0a9-e50e24dcca9e", nullptr},
  };
  auto services = tnc();
  for (const auto& c : cases) {
    auto found = ble::find_characteristic(services, c.uuid);
    if (!c.path) {
      EXPECT_FALSE(found) << c.uuid;
      continue;
    }
    // Ends the test on a miss, since the next line dereferences the result.
    ASSERT_TRUE(found) << c.uuid;
    EXPECT_EQ(found->path, c.path);
  }
}

// The bits are those of the GATT characteristic properties field, combined by OR: write without
// response 0x04 and write 0x08 give 0x0C, notify 0x10 and indicate 0x20 give 0x30. Flags without a
// bit there, such as encrypt-read, add nothing.
TEST(Characteristics, BluezFlagsBecomeTheGattPropertyBits) {
  struct Case {
    std::vector<std::string> flags;
    std::uint8_t bits;
  };
  const Case cases[] = {
      {{"read"}, 0x02},
      {{"write-without-response", "write"}, 0x0C},
      {{"notify", "indicate"}, 0x30},
      {{"broadcast", "authenticated-signed-writes", "extended-properties"}, 0xC1},
      {{"reliable-write", "encrypt-read", "writable-auxiliaries"}, 0x00},
  };
  for (const auto& c : cases) EXPECT_EQ(ble::bluez::property_bits(c.flags), c.bits);
}

}  // namespace
