// The Bluetooth serial listing against python3-dbusmock's BlueZ (with_mock_bluez.py names its
// devices): which paired devices count, their names, and the Serial Port Profile in any case.

#include <gtest/gtest.h>

#include "os/linux/rfcomm_list.hpp"
#include "rfcomm_fixture.hpp"

namespace os::linux::rfcomm {
namespace {

TEST(RfcommBluez, PairedSerialDevicesWithoutAPortAreOffered) {
  test::TtyClass tty;
  tty.port("rfcomm0", "00:1A:7D:DA:71:13");  // Mobilinkd
  tty.port("rfcomm2", "AA:BB:CC:DD:EE:01");  // Headset
  tty.port("rfcomm3", "AA:BB:CC:DD:EE:02");  // Stranger, not paired
  auto listing = list(tty.path());

  std::vector<std::pair<std::string, std::optional<std::string>>> ports;
  for (const auto& port : listing.ports) ports.emplace_back(port.port, port.bt_name);
  EXPECT_EQ(ports, (decltype(ports){
                       {"/dev/rfcomm0", "Mobilinkd"}, {"/dev/rfcomm2", "Headset"}, {"/dev/rfcomm3", std::nullopt}}));

  // The bus answer is a map: no order to rely on.
  std::vector<std::pair<std::string, std::optional<std::string>>> unbound;
  for (const auto& device : listing.unbound) unbound.emplace_back(device.bt_address, device.bt_name);
  std::ranges::sort(unbound);
  EXPECT_EQ(unbound, (decltype(unbound){{"00:11:22:33:44:55", "TNC-Pi"},
                                        {"00:11:22:33:44:55", "TNC-Pi"},  // paired with two adapters
                                        {"AA:BB:CC:DD:EE:03", ""}}));     // an empty alias wins over the name
}

// On this machine's own tty class folder, which binds none of the mock's devices, every paired
// serial device is offered.
TEST(RfcommBluez, TheSubCommandAnswersTheListing) {
  auto answer = runtime::block_on(os_invoke_bluetooth_serial_list(), std::chrono::minutes(1));
  ASSERT_TRUE(answer && *answer) << (answer ? answer->error() : "no answer");
  const auto& json = **answer;
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"ports", "unbound", "taken"}));
  EXPECT_EQ(json["ports"].size(), json["taken"].size());
  std::vector<std::string> offered;
  for (const auto& device : json["unbound"]) offered.push_back(device["btAddress"]);
  std::ranges::sort(offered);
  EXPECT_EQ(offered, (std::vector<std::string>{"00:11:22:33:44:55", "00:11:22:33:44:55", "00:1A:7D:DA:71:13",
                                               "AA:BB:CC:DD:EE:03"}));
}

}  // namespace
}  // namespace os::linux::rfcomm
