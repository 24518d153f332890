// Writes the page fires at one Bluetooth LE device without awaiting them reach it in call
// order, whichever spelling of its address each call uses, against dbusmock's BlueZ and
// through the dispatcher as the page's calls arrive.

#include <gtest/gtest.h>

#include "ble_fixture.hpp"
#include "core/configuration.hpp"
#include "write_order.hpp"

namespace {

using namespace test_support;

constexpr const char* kRx = "6e400002-b5a3-f393-e0a9-e50e24dcca9e";

// The bytes each WriteValue call carried, oldest first.
std::string written(BluezMock& mock, const std::string& path) {
  std::string all;
  for (GVariant* call : mock.calls(path, "WriteValue")) {
    GVariant* boxed = g_variant_get_child_value(call, 0);
    GVariant* value = g_variant_get_variant(boxed);
    gsize size = 0;
    const auto* bytes = static_cast<const char*>(g_variant_get_fixed_array(value, &size, 1));
    all.append(bytes, size);
    g_variant_unref(value);
    g_variant_unref(boxed);
  }
  return all;
}

TEST(BleWriteOrder, UnawaitedWritesReachTheDeviceInCallOrder) {
  BluezMock mock;
  mock.add_adapter();
  std::string device = mock.add_device(MockDevice{.address = "AA:BB:CC:DD:EE:FF", .alias = "TNC"});
  std::string uart = mock.add_service(device, "service0010", "6e400001-b5a3-f393-e0a9-e50e24dcca9e");
  std::string rx = mock.add_characteristic(uart, "char0011", kRx, {"write", "write-without-response"});

  Recorder recorder;
  auto manager = std::make_shared<ble::BleManager>(recorder.emit());
  auto app = shell::App::headless(core::build_configuration());
  app->manage(manager);
  std::vector<shell::Reply> replies;
  auto connected = answer_of(*app, "ble_connect", R"({"id": "aa:bb:cc:dd:ee:ff", "name": null})", replies);
  ASSERT_TRUE(connected.ok) << connected.json;

  const NumberedWrites writes(1 << 18, 100);
  const char* spellings[] = {"AA:BB:CC:DD:EE:FF", "aabbccddeeff", "AA-BB-CC-DD-EE-FF"};
  std::size_t call = 0;
  send_unawaited(*app, writes.pieces, "ble_write", [&](const std::string& data) {
    const std::size_t n = call++;
    return fmt::format(R"({{"id": "{}", "characteristic": "{}", "data": "{}", "withResponse": {}}})",
                       spellings[n % 3], kRx, data, n % 2 == 0);
  }, replies);
  EXPECT_TRUE(written(mock, rx) == writes.stream()) << "the pieces arrived out of order";
  EXPECT_EQ(answer(ble::ble_disconnect(*manager, "AA:BB:CC:DD:EE:FF")), "null");
}

}  // namespace
