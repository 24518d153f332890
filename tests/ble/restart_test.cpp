// When BlueZ's event stream ends (the system bus or bluetoothd went away), the links are lost
// and the next command opens the adapter again, rather than the central staying silent until
// the program restarts.

#include <gtest/gtest.h>

#include "ble_fixture.hpp"

namespace {

using namespace test_support;

std::string add_tnc(BluezMock& mock) {
  std::string device = mock.add_device(MockDevice{.address = "AA:BB:CC:DD:EE:FF", .alias = "TNC"});
  std::string service = mock.add_service(device, "service0010", "6e400001-b5a3-f393-e0a9-e50e24dcca9e");
  return mock.add_characteristic(service, "char0011", "6e400003-b5a3-f393-e0a9-e50e24dcca9e", {"notify"});
}

TEST(Restart, LinksAreLostAndTheAdapterOpensAgain) {
  struct Case {
    const char* name;
    void (BluezMock::*stop)();
    void (BluezMock::*start)();
  };
  const Case cases[] = {
      {"the system bus restarts", &BluezMock::stop, &BluezMock::start},
      {"bluetoothd restarts", &BluezMock::stop_bluez, &BluezMock::start_bluez},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BluezMock mock;
    Recorder recorder;
    auto manager = std::make_shared<ble::BleManager>(recorder.emit());
    mock.add_adapter();
    add_tnc(mock);
    ASSERT_TRUE(answer(ble::ble_connect(*manager, "AA:BB:CC:DD:EE:FF", std::nullopt)).starts_with("[{"));
    ASSERT_EQ(answer(ble::ble_scan_start(*manager)), "null");

    (mock.*c.stop)();
    auto lost = recorder.wait_for("ble-disconnected");
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].dump(), R"({"id":"AA:BB:CC:DD:EE:FF"})");
    EXPECT_EQ(answer(ble::ble_link(*manager, "AA:BB:CC:DD:EE:FF")),
              "error: Bluetooth device AA:BB:CC:DD:EE:FF is not connected");

    (mock.*c.start)();
    std::string adapter = mock.add_adapter();
    std::string tx = add_tnc(mock);
    EXPECT_EQ(answer(ble::ble_state(*manager)), R"({"available":true,"poweredOn":true})");
    // The scan the old bluetoothd ran is gone with it: a new start starts discovery again.
    ASSERT_EQ(answer(ble::ble_scan_start(*manager)), "null");
    EXPECT_EQ(mock.count_calls(adapter, "StartDiscovery"), 1u);
    mock.add_device(MockDevice{.address = "C0:FF:EE:00:00:01", .alias = "After"});
    ASSERT_TRUE(eventually([&] {
      for (const auto& seen : recorder.of("ble-device")) {
        if (seen["id"] == "C0:FF:EE:00:00:01") return true;
      }
      return false;
    }));

    // Links work again on the new connection.
    ASSERT_TRUE(answer(ble::ble_connect(*manager, "AA:BB:CC:DD:EE:FF", std::nullopt)).starts_with("[{"));
    ASSERT_EQ(answer(ble::ble_subscribe(*manager, "AA:BB:CC:DD:EE:FF", "6e400003-b5a3-f393-e0a9-e50e24dcca9e")),
              "null");
    mock.update(tx, "org.bluez.GattCharacteristic1", "{'Value': <[byte 0x07]>}");
    EXPECT_EQ(recorder.wait_for("ble-notify")[0]["data"], "Bw==");
    EXPECT_EQ(recorder.of("ble-disconnected").size(), 1u);
  }
}

}  // namespace
