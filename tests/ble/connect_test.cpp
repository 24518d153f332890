// Connecting the page's device, with the search and the fall-back to the same device at
// another (random) address, against dbusmock's BlueZ. The central's clock stands still until
// the test moves it, so a search or a listening window ends only when the test says.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "ble_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using namespace test_support;

constexpr const char* kRequested = "AA:BB:CC:DD:EE:FF";
constexpr const char* kTracker = "11:22:33:44:55:66";
constexpr const char* kUart = "6e400001-b5a3-f393-e0a9-e50e24dcca9e";
constexpr const char* kTx = "6e400003-b5a3-f393-e0a9-e50e24dcca9e";

struct Tnc {
  std::string device;
  std::string tx;  // its notifying characteristic
};

class Connect : public ::testing::Test {
 protected:
  Connect() { fresh_bluez(); }

  // A BlueZ of the test's own, with an adapter unless told otherwise, and a central that has
  // never seen another.
  void fresh_bluez(bool with_adapter = true) {
    bluez.reset();
    bluez = std::make_unique<BluezMock>();
    if (with_adapter) adapter = bluez->add_adapter();
    ble::Timing timing;
    timing.now = [clock = clock] { return clock->now(); };
    manager = std::make_shared<ble::BleManager>(recorder.emit(), timing);
  }

  // A device that connects, with the UART service.
  Tnc add_tnc(const MockDevice& device) {
    std::string path = bluez->add_device(device);
    std::string service = bluez->add_service(path, "service0010", kUart);
    return {path, bluez->add_characteristic(service, "char0011", kTx, {"notify"})};
  }

  std::future<std::string> connect_in_background(const char* id, std::optional<std::string> name) {
    return std::async(std::launch::async, [this, id, name] { return answer(ble::ble_connect(*manager, id, name)); });
  }

  // The devices advertise while the connect's discovery runs, and the central has heard them.
  void advertise_during_discovery(const std::vector<std::pair<std::string, ble::Address>>& devices) {
    ASSERT_TRUE(eventually([&] { return bluez->discovering(); }));
    for (const auto& [path, address] : devices) bluez->update(path, "org.bluez.Device1", "{'RSSI': <int16 -48>}");
    ASSERT_TRUE(eventually([&] {
      auto heard = manager->heard_since(clock->now());
      return std::all_of(devices.begin(), devices.end(), [&](const auto& device) {
        return std::any_of(heard.begin(), heard.end(), [&](const auto& h) { return h.address == device.second; });
      });
    }));
  }

  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  Recorder recorder;
  std::unique_ptr<BluezMock> bluez;
  std::string adapter;
  std::shared_ptr<ble::BleManager> manager;
};

ble::Address address(const char* text) { return *serial::parse_mac(text); }

TEST_F(Connect, TheOneRandomDeviceHeardUnderThePageNameIsDialledAndRemembered) {
  Tnc tracker = add_tnc(MockDevice{.address = kTracker, .alias = "Tracker"});
  testing::internal::CaptureStderr();
  auto connecting = connect_in_background(kRequested, "Tracker");
  advertise_during_discovery({{tracker.device, address(kTracker)}});
  clock->advance(11s);  // the search gives up on AA:BB:CC:DD:EE:FF
  EXPECT_THAT(connecting.get(), testing::StartsWith("[{\"service\":\"6e400001"));
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              testing::HasSubstr("ble: AA:BB:CC:DD:EE:FF: \"Tracker\" is at 11:22:33:44:55:66 now, dialling that\n"));

  EXPECT_EQ(answer(ble::ble_link(*manager, kRequested)), R"({"address":"11:22:33:44:55:66","mtu":185})");
  ASSERT_EQ(answer(ble::ble_subscribe(*manager, kRequested, kTx)), "null");
  bluez->update(tracker.tx, "org.bluez.GattCharacteristic1", "{'Value': <[byte 0x2a]>}");
  EXPECT_EQ(recorder.wait_for("ble-notify")[0]["id"], kRequested);

  // The next connect dials the address that worked, and finds it without a search.
  ASSERT_EQ(answer(ble::ble_disconnect(*manager, kRequested)), "null");
  std::size_t searches = bluez->count_calls(adapter, "StartDiscovery");
  EXPECT_THAT(answer(ble::ble_connect(*manager, kRequested, std::nullopt)), testing::StartsWith("[{"));
  EXPECT_EQ(bluez->count_calls(adapter, "StartDiscovery"), searches);
  EXPECT_EQ(answer(ble::ble_link(*manager, "aabbccddeeff")), R"({"address":"11:22:33:44:55:66","mtu":185})");

  // When the remembered address no longer opens and the device is heard at its own, the
  // connect dials that and forgets the alias.
  ASSERT_EQ(answer(ble::ble_disconnect(*manager, kRequested)), "null");
  bluez->replace_method(tracker.device, "org.bluez.Device1", "Connect", "",
                        "raise dbus.exceptions.DBusException('page-timeout', name='org.bluez.Error.Failed')");
  Tnc itself = add_tnc(MockDevice{.address = kRequested, .alias = "Tracker"});
  auto again = connect_in_background(kRequested, "Tracker");
  advertise_during_discovery({{itself.device, address(kRequested)}});
  EXPECT_THAT(again.get(), testing::StartsWith("[{"));
  EXPECT_EQ(answer(ble::ble_link(*manager, kRequested)), R"({"address":"AA:BB:CC:DD:EE:FF","mtu":185})");
  ASSERT_EQ(answer(ble::ble_disconnect(*manager, kRequested)), "null");
  EXPECT_THAT(answer(ble::ble_connect(*manager, kRequested, std::nullopt)), testing::StartsWith("[{"));
  EXPECT_EQ(answer(ble::ble_link(*manager, kRequested)), R"({"address":"AA:BB:CC:DD:EE:FF","mtu":185})");
}

TEST_F(Connect, NoFallBackToAnAmbiguousNameOrAPublicAddress) {
  struct Case {
    const char* name;
    std::vector<MockDevice> heard;
  };
  const Case cases[] = {
      {"two devices of the name",
       {{.address = kTracker, .alias = "Tracker"}, {.address = "11:22:33:44:55:77", .alias = "Tracker"}}},
      {"one of the name at a public address", {{.address = kTracker, .alias = "Tracker", .address_type = "public"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_bluez();
    std::vector<std::pair<std::string, ble::Address>> devices;
    for (const auto& device : c.heard) devices.emplace_back(add_tnc(device).device, address(device.address.c_str()));
    auto connecting = connect_in_background(kRequested, "Tracker");
    advertise_during_discovery(devices);
    clock->advance(11s);
    EXPECT_EQ(connecting.get(), "error: Bluetooth device AA:BB:CC:DD:EE:FF was not found nearby");
    EXPECT_EQ(answer(ble::ble_link(*manager, kRequested)),
              "error: Bluetooth device AA:BB:CC:DD:EE:FF is not connected");
  }
}

TEST_F(Connect, ADeviceNotFoundWithoutANameFailsAndDiscoveryStopsAgain) {
  auto connecting = connect_in_background(kRequested, "");
  ASSERT_TRUE(eventually([&] { return bluez->discovering(); }));
  clock->advance(10s);
  EXPECT_EQ(connecting.get(), "error: Bluetooth device AA:BB:CC:DD:EE:FF was not found nearby");
  // The stop goes out on the adapter's own thread, perhaps after the answer.
  EXPECT_TRUE(eventually([&] { return !bluez->discovering(); }));
  EXPECT_EQ(bluez->count_calls(adapter, "StopDiscovery"), 1u);
}

TEST_F(Connect, AFoundDeviceThatFailsToOpen) {
  const std::string refused =
      "raise dbus.exceptions.DBusException('le-connection-abort-by-local', name='org.bluez.Error.Failed')";
  const std::string expected = "error: failed to connect to AA:BB:CC:DD:EE:FF: le-connection-abort-by-local";

  // A public address answers at once, without listening for the name elsewhere.
  Tnc device = add_tnc(
      MockDevice{.address = kRequested, .alias = "Tracker", .address_type = "public", .connect_failure = refused});
  EXPECT_EQ(answer(ble::ble_connect(*manager, kRequested, "Tracker")), expected);
  EXPECT_EQ(bluez->count_calls(adapter, "StartDiscovery"), 0u);
  EXPECT_EQ(bluez->count_calls(device.device, "Disconnect"), 1u);

  // A random one listens, and stops as soon as the device itself is heard again.
  bluez->update(device.device, "org.bluez.Device1", "{'AddressType': <'random'>}");
  auto connecting = connect_in_background(kRequested, "Tracker");
  advertise_during_discovery({{device.device, address(kRequested)}});
  EXPECT_EQ(connecting.get(), expected);
  EXPECT_FALSE(bluez->discovering());
}

TEST_F(Connect, WithoutAnAdapterOrAnAddressThereIsNothingToDial) {
  fresh_bluez(false);
  EXPECT_EQ(answer(ble::ble_connect(*manager, kRequested, "Tracker")), "error: this computer has no Bluetooth adapter");
  EXPECT_EQ(answer(ble::ble_connect(*manager, "not an address", "Tracker")),
            "error: 'not an address' is not a Bluetooth device address");
}

}  // namespace
