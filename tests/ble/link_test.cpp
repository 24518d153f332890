// A connected device: its characteristics, notifications, writes, and how the link ends,
// against dbusmock's BlueZ.

#include <gtest/gtest.h>

#include <future>

#include "ble_fixture.hpp"
#include "common/base64.hpp"

namespace {

using namespace test_support;

// Runs the BLE commands of one BleManager against a mocked BlueZ and checks both ends: the text a
// command answers, and the D-Bus calls and page events it leads to. The fixture fills the mock
// before a test's first command, and a test begins with connect(), since subscribing and writing
// need a live link. Device-side changes are pushed through the mock and reach the recorder later,
// on the event loop. So a test waits for an event it expects, and lets event_loop_caught_up() pass
// before it claims that an event did not come.
constexpr const char* kUart = "6e400001-b5a3-f393-e0a9-e50e24dcca9e";
constexpr const char* kHeartRate = "0000180d-0000-1000-8000-00805f9b34fb";
constexpr const char* kMeasurement = "00002a37-0000-1000-8000-00805f9b34fb";

// The call's argument `i`, unboxed from the call log's "av".
GVariant* argument(GVariant* arguments, gsize i) {
  // Both GVariant getters return a reference the caller owns. The box can therefore be released at
  // once while the value lives on, and whoever calls argument() must unref the result.
  GVariant* boxed = g_variant_get_child_value(arguments, i);
  GVariant* value = g_variant_get_variant(boxed);
  g_variant_unref(boxed);
  return value;
}

// A KISS TNC over BLE: the UART service with its receive and transmit characteristics, and a
// heart-rate service whose measurement UUID the UART service carries too.
class Link : public ::testing::Test {
 protected:
  // Objects are made from the top down, because each add call needs the path the one above it
  // returned. The characteristic paths are kept so that tests can count calls on one
  // characteristic and push values into it.
  Link() {
    mock.add_adapter();
    device = mock.add_device(MockDevice{.address = "AA:BB:CC:DD:EE:FF", .alias = "TNC"});
    std::string uart = mock.add_service(device, "service0010", kUart);
    rx = mock.add_characteristic(uart, "char0011", "6e400002-b5a3-f393-e0a9-e50e24dcca9e",
                                 {"write", "write-without-response"});
    tx = mock.add_characteristic(uart, "char0013", "6e400003-b5a3-f393-e0a9-e50e24dcca9e", {"notify"});
    // Shares its UUID with char0021 under the other service, so a lookup by UUID alone has two
    // candidates and the StartNotify counts show which one was taken.
    uart_measurement = mock.add_characteristic(uart, "char0015", kMeasurement, {"indicate"});
    std::string heart = mock.add_service(device, "service0020", kHeartRate);
    measurement = mock.add_characteristic(heart, "char0021", kMeasurement, {"notify", "read"});
  }

  // Returns the answer as text, a JSON array or an "error: " line, which is why callers check for
  // a leading "[". The default id is in lower case while the mock holds upper case, so a plain
  // connect() covers address matching too.
  std::string connect(const std::string& id = "aa:bb:cc:dd:ee:ff") {
    return answer(ble::ble_connect(*manager, id, std::nullopt));
  }

  // Once a page scan reports a device added after `before`, the event loop has handled
  // everything BlueZ said before it.
  void event_loop_caught_up() {
    // The scan has to run before the marker device is added, because the wait below is for the
    // scan's report of it. A failed ASSERT in here leaves this helper, not the test that called
    // it.
    ASSERT_EQ(answer(ble::ble_scan_start(*manager)), "null");
    mock.add_device(MockDevice{.address = "C0:FF:EE:00:00:09", .alias = "Marker"});
    ASSERT_TRUE(eventually([&] {
      for (const auto& seen : recorder.of("ble-device")) {
        if (seen["id"] == "C0:FF:EE:00:00:09") return true;
      }
      return false;
    }));
  }

  // Declaration order matters: the manager is built from recorder.emit(), so the recorder must
  // exist first, and destruction in reverse order lets go of the manager before the recorder and
  // the mock.
  BluezMock mock;
  Recorder recorder;
  std::shared_ptr<ble::BleManager> manager = std::make_shared<ble::BleManager>(recorder.emit());
  std::string device, rx, tx, uart_measurement, measurement;
};

// Rows are ordered by service UUID, then by characteristic UUID. The heart-rate service was added
// last but comes first, so the order cannot be that of creation.
TEST_F(Link, ConnectListsTheCharacteristicsInUuidOrder) {
  auto list = Json::parse(connect());
  std::vector<std::string> rows;
  for (const auto& entry : list)
    rows.push_back(entry["service"].get<std::string>() + " " + entry["uuid"].get<std::string>());
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "0000180d-0000-1000-8000-00805f9b34fb 00002a37-0000-1000-8000-00805f9b34fb",
                      "6e400001-b5a3-f393-e0a9-e50e24dcca9e 00002a37-0000-1000-8000-00805f9b34fb",
                      "6e400001-b5a3-f393-e0a9-e50e24dcca9e 6e400002-b5a3-f393-e0a9-e50e24dcca9e",
                      "6e400001-b5a3-f393-e0a9-e50e24dcca9e 6e400003-b5a3-f393-e0a9-e50e24dcca9e",
                  }));
  // Index 2 is the receive characteristic, after the two measurement rows. Its two BlueZ flags,
  // "write" and "write-without-response", become separate booleans.
  EXPECT_EQ(list[2].dump(),
            R"({"service":"6e400001-b5a3-f393-e0a9-e50e24dcca9e","uuid":"6e400002-b5a3-f393-e0a9-e50e24dcca9e",)"
            R"("read":false,"write":true,"writeWithoutResponse":true,"notify":false,"indicate":false})");
  EXPECT_EQ(mock.count_calls(device, "Connect"), 1u);
  // Connecting again to a connected device answers from the link.
  EXPECT_EQ(answer(ble::ble_connect(*manager, "AABBCCDDEEFF", "Another name")), list.dump());
  EXPECT_EQ(mock.count_calls(device, "Connect"), 1u);
}

TEST_F(Link, EveryAddressFormNamesTheOneLinkAndTheTextsQuoteThePage) {
  ASSERT_TRUE(connect().starts_with("["));
  struct Case {
    // A plain function pointer, so the lambdas below can convert to it only as long as they
    // capture nothing.
    ble::Answer (*command)(ble::BleManager&, std::string id);
    const char* id;
    std::string answer;
  };
  auto link = [](ble::BleManager& m, std::string id) { return ble::ble_link(m, std::move(id)); };
  auto subscribe_unknown = [](ble::BleManager& m, std::string id) {
    return ble::ble_subscribe(m, std::move(id), "fff1");
  };
  auto write_bad_uuid = [](ble::BleManager& m, std::string id) {
    return ble::ble_write(m, std::move(id), "0x180D", "AA==", true);
  };
  auto write_bad_data = [](ble::BleManager& m, std::string id) {
    return ble::ble_write(m, std::move(id), "6e400002-b5a3-f393-e0a9-e50e24dcca9e", "not base64", true);
  };
  // The answers show the order of the checks: the last row's address has no link, yet the base64
  // error comes back, so the data is decoded before the link is looked up. ble_link quotes the
  // address in its colon form (11-22-33-44-55-66 returns as 11:22:33:44:55:66), while
  // ble_subscribe quotes the id as the page spelled it and the UUID in full.
  const Case cases[] = {
      {link, "aa:bb:cc:dd:ee:ff", R"({"address":"AA:BB:CC:DD:EE:FF","mtu":185})"},
      {link, "AA-BB-CC-DD-EE-FF", R"({"address":"AA:BB:CC:DD:EE:FF","mtu":185})"},
      {link, "AABBCCDDEEFF", R"({"address":"AA:BB:CC:DD:EE:FF","mtu":185})"},
      {link, "11-22-33-44-55-66", "error: Bluetooth device 11:22:33:44:55:66 is not connected"},
      {link, "hello", "error: 'hello' is not a Bluetooth device address"},
      {subscribe_unknown, "AA-BB-CC-DD-EE-FF",
       "error: AA-BB-CC-DD-EE-FF has no characteristic 0000fff1-0000-1000-8000-00805f9b34fb"},
      {write_bad_uuid, "aabbccddeeff", "error: '0x180D' is not a Bluetooth UUID"},
      {write_bad_data, "11:22:33:44:55:66", "error: " + common::base64_decode("not base64").error()},
  };
  for (const auto& c : cases) EXPECT_EQ(answer(c.command(*manager, c.id)), c.answer) << c.id;
}

TEST_F(Link, ASubscribedValueReachesThePageInBase64) {
  ASSERT_TRUE(connect().starts_with("["));
  // The measurement UUID is in both services: the one with the lower UUID is subscribed.
  EXPECT_EQ(answer(ble::ble_subscribe(*manager, "AA:BB:CC:DD:EE:FF", "2A37")), "null");
  EXPECT_EQ(mock.count_calls(measurement, "StartNotify"), 1u);
  EXPECT_EQ(mock.count_calls(uart_measurement, "StartNotify"), 0u);

  mock.update(measurement, "org.bluez.GattCharacteristic1", "{'Value': <[byte 0x01, 0x02, 0x03]>}");
  // No subscribe names tx here, yet its changed Value is expected as a second event, under its own
  // UUID.
  mock.update(tx, "org.bluez.GattCharacteristic1", "{'Value': <[byte 0xc0, 0x00, 0xc0]>}");
  auto notes = recorder.wait_for("ble-notify", 2);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].dump(), R"({"id":"AA:BB:CC:DD:EE:FF","characteristic":"00002a37-0000-1000-8000-00805f9b34fb",)"
                             R"("data":"AQID"})");
  EXPECT_EQ(notes[1]["characteristic"], "6e400003-b5a3-f393-e0a9-e50e24dcca9e");
  // The bytes C0 00 C0 split into the six-bit groups 48, 0, 3, 0, which are the letters w, A, D,
  // A.
  EXPECT_EQ(notes[1]["data"], "wADA");
}

TEST_F(Link, WritesReachTheDeviceWithTheAskedWriteType) {
  ASSERT_TRUE(connect().starts_with("["));
  struct Case {
    const char* characteristic;
    const char* data;
    bool with_response;
    // Points at the fixture's path for the characteristic that must receive the write, so a write
    // that went to another object leaves this one's log without the new call.
    std::string* path;
    const char* type;
    std::vector<std::uint8_t> bytes;
  };
  // The UUIDs come in upper case, without hyphens and in short form. With a response the option
  // "type" is "request", without one it is "command". The last row sends zero bytes, and its
  // characteristic has just the notify and read flags, so the command reaches BlueZ without a
  // check of the flags.
  const Case cases[] = {
      {"6E400002-B5A3-F393-E0A9-E50E24DCCA9E", "wAAAwA==", true, &rx, "request", {0xC0, 0x00, 0x00, 0xC0}},
      {"6e400002b5a3f393e0a9e50e24dcca9e", "aGVsbG8=", false, &rx, "command", {'h', 'e', 'l', 'l', 'o'}},
      {"2a37", "", true, &measurement, "request", {}},
  };
  for (const auto& c : cases) {
    // Two rows write to rx and the mock's log keeps growing, so the count is relative: the second
    // row starts at 1 and expects 2.
    std::size_t before = mock.count_calls(*c.path, "WriteValue");
    EXPECT_EQ(answer(ble::ble_write(*manager, "AA:BB:CC:DD:EE:FF", c.characteristic, c.data, c.with_response)), "null");
    auto calls = mock.calls(*c.path, "WriteValue");
    ASSERT_EQ(calls.size(), before + 1) << c.characteristic;
    GVariant* value = argument(calls.back(), 0);
    GVariant* options = argument(calls.back(), 1);
    gsize size = 0;
    // The array points into value, so value must stay referenced until the comparison is done. For
    // the empty write size is 0 and the range is empty.
    auto* bytes = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(value, &size, 1));
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + size), c.bytes) << c.characteristic;
    // "&s" lends a pointer into options instead of copying, so options is released after the
    // comparison. These checks are EXPECT, not ASSERT, so that a failure still reaches the two
    // unrefs.
    const gchar* type = nullptr;
    EXPECT_TRUE(g_variant_lookup(options, "type", "&s", &type));
    EXPECT_STREQ(type, c.type);
    g_variant_unref(value);
    g_variant_unref(options);
  }
}

TEST_F(Link, AFailedWriteKeepsTheLinkAndNamesTheCause) {
  ASSERT_TRUE(connect().starts_with("["));
  // The string is the Python body the mock runs for WriteValue; raising there makes the call fail
  // with that D-Bus error. The answer below carries the error's message without its name, and the
  // id as the page wrote it.
  mock.replace_method(rx, "org.bluez.GattCharacteristic1", "WriteValue", "aya{sv}",
                      "raise dbus.exceptions.DBusException('Not permitted', name='org.bluez.Error.NotPermitted')");
  EXPECT_EQ(answer(ble::ble_write(*manager, "aabbccddeeff", "6e400002-b5a3-f393-e0a9-e50e24dcca9e", "AA==", true)),
            "error: write to 6e400002-b5a3-f393-e0a9-e50e24dcca9e on aabbccddeeff failed: Not permitted");
  // The link must still answer after the refused write; a single failed operation does not end it.
  EXPECT_EQ(answer(ble::ble_link(*manager, "aabbccddeeff")), R"({"address":"AA:BB:CC:DD:EE:FF","mtu":185})");
}

// dbus-python leaves the answer to a method that takes answer callbacks; WriteValue takes them
// from its first call on and never calls them, as a device that never acknowledges.
constexpr const char* kNeverAnswers =
    "self.methods['org.bluez.GattCharacteristic1']['WriteValue'][3]._dbus_async_callbacks = ('answer', 'refuse')";

TEST_F(Link, DisconnectingEndsAWriteTheDeviceNeverAnswers) {
  // The write's own limit lies far beyond the test's guard of a minute.
  manager = std::make_shared<ble::BleManager>(recorder.emit(), ble::Timing{.operation_limit = std::chrono::hours(1)});
  mock.replace_method(rx, "org.bluez.GattCharacteristic1", "WriteValue", "aya{sv}", kNeverAnswers);
  const std::string uuid = "6e400002-b5a3-f393-e0a9-e50e24dcca9e";
  for (bool with_response : {true, false}) {
    SCOPED_TRACE(with_response ? "with response" : "without response");
    ASSERT_TRUE(connect().starts_with("["));
    const std::size_t before = mock.count_calls(rx, "WriteValue");
    // The answer blocks until the write ends, so it is awaited on a second thread while this one
    // disconnects.
    auto write = std::async(std::launch::async, [&] {
      return answer(ble::ble_write(*manager, "AA:BB:CC:DD:EE:FF", uuid, "wAAAwA==", with_response));
    });
    // The disconnect has to wait until the mock has logged the call. Sent earlier, it could
    // overtake the write, which would then find no link and answer "is not connected" instead.
    ASSERT_TRUE(eventually([&] { return mock.count_calls(rx, "WriteValue") > before; }));
    EXPECT_EQ(answer(ble::ble_disconnect(*manager, "aa-bb-cc-dd-ee-ff")), "null");
    EXPECT_EQ(write.get(), "error: write to " + uuid + " on AA:BB:CC:DD:EE:FF failed: the device was disconnected");
    EXPECT_EQ(answer(ble::ble_write(*manager, "AA:BB:CC:DD:EE:FF", uuid, "AA==", with_response)),
              "error: Bluetooth device AA:BB:CC:DD:EE:FF is not connected");
  }
  // One Disconnect for each of the two rounds, as each round connects anew. A disconnect the page
  // asked for sends no "ble-disconnected" event.
  EXPECT_EQ(mock.count_calls(device, "Disconnect"), 2u);
  EXPECT_TRUE(recorder.of("ble-disconnected").empty());
}

TEST_F(Link, ADeviceBlueZRemovesIsReportedLostOnce) {
  ASSERT_TRUE(connect().starts_with("["));
  mock.remove_device(device);
  auto lost = recorder.wait_for("ble-disconnected");
  // The first wait returns as soon as one event is there. Reading the events again after the loop
  // has caught up is what would reveal a second report of the same loss.
  event_loop_caught_up();
  lost = recorder.of("ble-disconnected");
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0].dump(), R"({"id":"AA:BB:CC:DD:EE:FF"})");
  EXPECT_EQ(answer(ble::ble_link(*manager, "AA:BB:CC:DD:EE:FF")),
            "error: Bluetooth device AA:BB:CC:DD:EE:FF is not connected");
}

TEST_F(Link, ADeviceThatDropsTheConnectionIsReportedLost) {
  ASSERT_TRUE(connect().starts_with("["));
  // The device object stays in BlueZ here and just its Connected property changes, a different
  // signal from the removal above.
  mock.update(device, "org.bluez.Device1", "{'Connected': <false>}");
  EXPECT_EQ(recorder.wait_for("ble-disconnected").size(), 1u);
}

TEST_F(Link, AfterThePageDisconnectsNothingMoreComesForTheDevice) {
  ASSERT_TRUE(connect().starts_with("["));
  ASSERT_EQ(answer(ble::ble_subscribe(*manager, "AA:BB:CC:DD:EE:FF", "6e400003-b5a3-f393-e0a9-e50e24dcca9e")), "null");
  EXPECT_EQ(answer(ble::ble_disconnect(*manager, "AA-BB-CC-DD-EE-FF")), "null");
  EXPECT_EQ(mock.count_calls(device, "Disconnect"), 1u);
  mock.update(tx, "org.bluez.GattCharacteristic1", "{'Value': <[byte 0x01]>}");
  // Without this wait the two lists could be empty merely because the event loop had not yet
  // handled the update.
  event_loop_caught_up();
  EXPECT_TRUE(recorder.of("ble-notify").empty());
  EXPECT_TRUE(recorder.of("ble-disconnected").empty());
  // Disconnecting is forgiving: a device whose link is already gone, and even a text that is no
  // address, answer "null".
  for (const char* id : {"AA:BB:CC:DD:EE:FF", "hello"}) EXPECT_EQ(answer(ble::ble_disconnect(*manager, id)), "null");
}

}  // namespace
