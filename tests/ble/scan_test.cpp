// The adapter, its state and discovery, and what a scan shows the page, against dbusmock's
// BlueZ.

#include <gtest/gtest.h>

#include "ble_fixture.hpp"

namespace {

using namespace test_support;

// Checks the adapter's state, the start and stop of discovery and the device reports of a scan, by
// way of the commands' answers and the mock's call log. A manager is made without touching BlueZ
// and looks for the adapter when a command needs it, so a test can arrange the mock before or
// between commands. Discovery is shared by the page's scan and by a connect that searches for its
// device; it ends when neither needs it. The recorder is declared ahead of the manager because the
// manager is built from its emit function.
class Scan : public ::testing::Test {
 protected:
  BluezMock mock;
  Recorder recorder;
  std::shared_ptr<ble::BleManager> manager = std::make_shared<ble::BleManager>(recorder.emit());
};

TEST_F(Scan, TheAdapterAsTheCommandsFindIt) {
  struct Case {
    const char* name;
    std::function<void(BluezMock&)> arrange;
    std::string state, scan_start, scan_stop;
  };
  // A switched-off adapter counts as available and a scan start on it answers "null"; the missing
  // adapter alone gives an error. Stopping answers "null" in each row, even where the start
  // failed.
  const Case cases[] = {
      {"no adapter", [](BluezMock&) {}, R"({"available":false,"poweredOn":false})",
       "error: this computer has no Bluetooth adapter", "null"},
      {"switched off", [](BluezMock& m) { m.update(m.add_adapter(), "org.bluez.Adapter1", "{'Powered': <false>}"); },
       R"({"available":true,"poweredOn":false})", "null", "null"},
      {"switched on", [](BluezMock& m) { m.add_adapter(); }, R"({"available":true,"poweredOn":true})", "null", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets its own mock and manager, so that no adapter or scan carries over from the row
    // before.
    BluezMock own;
    c.arrange(own);
    auto fresh = std::make_shared<ble::BleManager>(recorder.emit());
    EXPECT_EQ(answer(ble::ble_state(*fresh)), c.state);
    EXPECT_EQ(answer(ble::ble_scan_start(*fresh)), c.scan_start);
    EXPECT_EQ(answer(ble::ble_scan_stop(*fresh)), c.scan_stop);
  }
}

// Without BlueZ (the packages only suggest it) the computer offers no Bluetooth, as without an
// adapter: a system bus without BlueZ, or no system bus at all. A scan still says why.
TEST_F(Scan, WithoutBlueZNoBluetoothIsAvailable) {
  const struct {
    const char* name;
    std::function<void(BluezMock&)> arrange;
    // Just the start of the error, as the rest is the system's own message. The two prefixes tell
    // the stages apart: the bus was reached but listing failed, or the bus could not be opened.
    std::string scan_start;
  } cases[] = {
      {"a bus without BlueZ", [](BluezMock& m) { m.stop_bluez(); }, "error: failed to list Bluetooth adapters: "},
      {"no system bus", [](BluezMock& m) { m.stop(); }, "error: failed to start Bluetooth: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BluezMock own;
    c.arrange(own);
    auto fresh = std::make_shared<ble::BleManager>(recorder.emit());
    EXPECT_EQ(answer(ble::ble_state(*fresh)), R"({"available":false,"poweredOn":false})");
    // The streamed operand is evaluated on failure only, so a passing row starts one scan, not
    // two.
    EXPECT_TRUE(answer(ble::ble_scan_start(*fresh)).starts_with(c.scan_start)) << answer(ble::ble_scan_start(*fresh));
    EXPECT_EQ(answer(ble::ble_scan_stop(*fresh)), "null");
  }
}

// The lack of an adapter must not be remembered: the second ble_state looks again and finds the
// one added in between.
TEST_F(Scan, AnAdapterPluggedInLaterIsFoundByTheNextCommand) {
  EXPECT_EQ(answer(ble::ble_state(*manager)), R"({"available":false,"poweredOn":false})");
  mock.add_adapter();
  EXPECT_EQ(answer(ble::ble_state(*manager)), R"({"available":true,"poweredOn":true})");
}

TEST_F(Scan, StoppingBeforeAnyOtherCommandOpensNothing) {
  mock.add_adapter();
  EXPECT_EQ(answer(ble::ble_scan_stop(*manager)), "null");
  // Listing BlueZ's objects is how an adapter is found, so a count of zero shows that the stop did
  // not even look for one.
  EXPECT_EQ(mock.count_calls("/", "GetManagedObjects"), 0u);
}

// Starts are not counted: the second is answered from the running scan, and a single stop is
// enough to end discovery.
TEST_F(Scan, TwoStartsStartDiscoveryOnceAndOneStopEndsIt) {
  std::string adapter = mock.add_adapter();
  EXPECT_EQ(answer(ble::ble_scan_start(*manager)), "null");
  EXPECT_EQ(answer(ble::ble_scan_start(*manager)), "null");
  EXPECT_EQ(mock.count_calls(adapter, "StartDiscovery"), 1u);
  EXPECT_TRUE(mock.discovering());
  EXPECT_EQ(answer(ble::ble_scan_stop(*manager)), "null");
  EXPECT_EQ(mock.count_calls(adapter, "StopDiscovery"), 1u);
  EXPECT_FALSE(mock.discovering());
}

TEST_F(Scan, AFailedStartReachesThePageAndLeavesNothingToStop) {
  std::string adapter = mock.add_adapter();
  mock.replace_method(adapter, "org.bluez.Adapter1", "StartDiscovery", "",
                      "raise dbus.exceptions.DBusException('Resource Not Ready', name='org.bluez.Error.NotReady')");
  EXPECT_EQ(answer(ble::ble_scan_start(*manager)), "error: failed to start a Bluetooth scan: Resource Not Ready");
  EXPECT_EQ(answer(ble::ble_scan_stop(*manager)), "null");
  // A start that failed must not be recorded as a running scan, or the stop would send a
  // StopDiscovery for a discovery that never began.
  EXPECT_EQ(mock.count_calls(adapter, "StopDiscovery"), 0u);
}

TEST_F(Scan, StoppingWhileAConnectSearchesKeepsDiscoveryUntilTheConnectEnds) {
  std::string adapter = mock.add_adapter();
  ASSERT_EQ(answer(ble::ble_scan_start(*manager)), "null");
  // The device is not in the mock yet, so this connect goes on searching until it is added below.
  // It needs a thread of its own to leave this one free for the stop.
  auto connecting = std::async(std::launch::async,
                               [&] { return answer(ble::ble_connect(*manager, "AA:BB:CC:DD:EE:FF", std::nullopt)); });
  // Listed once by the scan start, once by the connect's first look and once by its search: the
  // connect is searching.
  ASSERT_TRUE(eventually([&] { return mock.count_calls("/", "GetManagedObjects") >= 3; }));
  // The page's scan ends here, but the search still needs discovery, so StopDiscovery is held back
  // until the connect has finished.
  EXPECT_EQ(answer(ble::ble_scan_stop(*manager)), "null");
  EXPECT_EQ(mock.count_calls(adapter, "StopDiscovery"), 0u);
  EXPECT_TRUE(mock.discovering());

  mock.add_device(MockDevice{.address = "AA:BB:CC:DD:EE:FF", .alias = "TNC"});
  // The list is empty because the device was added without services.
  EXPECT_EQ(connecting.get(), "[]");
  EXPECT_EQ(mock.count_calls(adapter, "StopDiscovery"), 1u);
  EXPECT_FALSE(mock.discovering());
}

TEST_F(Scan, ASeenDeviceIsReportedWithItsNameSignalAndSortedServices) {
  mock.add_adapter();
  ASSERT_EQ(answer(ble::ble_scan_start(*manager)), "null");
  std::string device = mock.add_device(MockDevice{.address = "C0:FF:EE:00:00:01", .alias = "Mobilinkd TNC4"});
  mock.update(device, "org.bluez.Device1",
              "{'UUIDs': <['6e400001-b5a3-f393-e0a9-e50e24dcca9e', '0000180F-0000-1000-8000-00805F9B34FB', "
              "'6e400001-b5a3-f393-e0a9-e50e24dcca9e']>, 'RSSI': <int16 -61>}");
  // The device may first be reported without its signal or services, so the wait is for a last
  // report that holds both. Three UUIDs go in and two come out: the repeated one is dropped and
  // 180F, put in lower case, sorts first.
  ASSERT_TRUE(eventually([&] {
    auto seen = recorder.of("ble-device");
    return !seen.empty() && seen.back()["rssi"] == -61 && seen.back()["services"].size() == 2;
  }));
  EXPECT_EQ(recorder.of("ble-device").back().dump(),
            R"({"id":"C0:FF:EE:00:00:01","name":"Mobilinkd TNC4","rssi":-61,)"
            R"("services":["0000180f-0000-1000-8000-00805f9b34fb","6e400001-b5a3-f393-e0a9-e50e24dcca9e"]})");
}

}  // namespace
