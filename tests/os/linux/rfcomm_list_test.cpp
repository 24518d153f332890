// The Bluetooth serial listing without a Bluetooth service: bound ports from a tty class
// folder of the test's own, the rules that join them with paired devices, the answer's form.

#include "os/linux/rfcomm_list.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "rfcomm_fixture.hpp"

namespace os::linux::rfcomm {
namespace {

serial::Mac mac(const char* text) { return *serial::parse_mac(text); }

TEST(RfcommList, BoundPortsInNumericOrderOddEntriesLeftOut) {
  test::TtyClass tty;
  tty.port("rfcomm0", "00:1A:7D:DA:71:13");
  tty.port("rfcomm10", "00:11:22:33:44:55");
  tty.port("rfcomm2", "aa-bb-cc-dd-ee-01");
  tty.port("rfcomm+3", "AA:BB:CC:DD:EE:03");  // a leading "+" is read as part of the number
  tty.port("rfcomm", "AA:BB:CC:DD:EE:04");
  tty.port("rfcommX", "AA:BB:CC:DD:EE:05");
  tty.port("rfcomm-1", "AA:BB:CC:DD:EE:06");
  tty.port("rfcomm4294967296", "AA:BB:CC:DD:EE:07");  // above 32 bits
  tty.port("rfcomm5", "00:00:00:00:00:00");           // not connected to any device
  tty.port("rfcomm6", std::nullopt);
  tty.port("rfcomm7", "not an address");
  tty.port("ttyS0", "AA:BB:CC:DD:EE:08");
  std::vector<std::uint32_t> numbers;
  for (const auto& port : bound_ports(tty.path())) numbers.push_back(port.number);
  EXPECT_EQ(numbers, (std::vector<std::uint32_t>{0, 2, 3, 10}));
  EXPECT_EQ(bound_ports(tty.path())[1].address, mac("AA:BB:CC:DD:EE:01"));
  EXPECT_TRUE(bound_ports(tty.path() / "missing").empty());
}

TEST(RfcommList, PairedDevicesNameBoundPortsAndSerialOnesWithoutAPortAreOffered) {
  const std::vector<BoundPort> bound = {
      {0, mac("00:1A:7D:DA:71:13")}, {4, mac("AA:BB:CC:DD:EE:01")}, {9, mac("AA:BB:CC:DD:EE:99")}};
  const std::vector<PairedDevice> paired = {
      {mac("00:1A:7D:DA:71:13"), "Old name", true},
      {mac("00:1A:7D:DA:71:13"), "Mobilinkd", true},   // the later of one address names the port
      {mac("AA:BB:CC:DD:EE:01"), "Headset", false},    // names its port though it is no serial device
      {mac("00:11:22:33:44:55"), "TNC-Pi", true},      // bound nowhere: offered
      {mac("00:11:22:33:44:55"), "TNC-Pi", true},      // on a second adapter: offered again
      {mac("AA:BB:CC:DD:EE:02"), std::nullopt, true},  // no name
      {mac("AA:BB:CC:DD:EE:05"), "Speaker", false},    // neither bound nor serial
  };
  auto listing = combine(bound, paired);
  EXPECT_EQ(to_json(listing).dump(),
            R"({"ports":[)"
            R"({"port":"/dev/rfcomm0","kind":"bluetooth","vendorId":null,"productId":null,"serialNumber":null,)"
            R"("manufacturer":null,"product":null,"btAddress":"00:1A:7D:DA:71:13","btName":"Mobilinkd"},)"
            R"({"port":"/dev/rfcomm4","kind":"bluetooth","vendorId":null,"productId":null,"serialNumber":null,)"
            R"("manufacturer":null,"product":null,"btAddress":"AA:BB:CC:DD:EE:01","btName":"Headset"},)"
            R"({"port":"/dev/rfcomm9","kind":"bluetooth","vendorId":null,"productId":null,"serialNumber":null,)"
            R"("manufacturer":null,"product":null,"btAddress":"AA:BB:CC:DD:EE:99","btName":null}],)"
            R"("unbound":[{"btAddress":"00:11:22:33:44:55","btName":"TNC-Pi"},)"
            R"({"btAddress":"00:11:22:33:44:55","btName":"TNC-Pi"},{"btAddress":"AA:BB:CC:DD:EE:02","btName":null}],)"
            R"("taken":[0,4,9]})");
}

// Standard error of this process, caught while a step runs.
std::string stderr_of(const std::function<void()>& step) {
  char name[] = "/tmp/pellucor-stderr-XXXXXX";
  const int file = ::mkstemp(name);
  std::fflush(stderr);
  const int saved = ::dup(2);
  ::dup2(file, 2);
  step();
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  std::string text = test_support::read_file(name);
  ::close(file);
  ::unlink(name);
  return text;
}

TEST(RfcommList, WithoutABusTheBoundPortsAreStillListedAndOneLineSaysWhy) {
  test::TtyClass tty;
  tty.port("rfcomm1", "00:1A:7D:DA:71:13");
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (tty.path() / "no-bus").string()).c_str(), 1);
  std::vector<Listing> listings;
  const std::string said = stderr_of([&] {
    listings.push_back(list(tty.path()));
    listings.push_back(list(tty.path()));
  });
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  for (const auto& listing : listings) {
    ASSERT_EQ(listing.ports.size(), 1u);
    EXPECT_EQ(listing.ports[0].bt_address, "00:1A:7D:DA:71:13");
    EXPECT_EQ(listing.ports[0].bt_name, std::nullopt);
    EXPECT_TRUE(listing.unbound.empty());
    EXPECT_EQ(listing.taken, std::vector<std::uint32_t>{1});
  }
  const std::string line = "pellucor: could not ask BlueZ for paired devices: ";
  ASSERT_TRUE(said.starts_with(line)) << said;
  EXPECT_EQ(std::ranges::count(said, '\n'), 2) << "one line per request: " << said;
  EXPECT_NE(said.find(line, 1), std::string::npos);
}

TEST(RfcommList, NothingBoundAndNoServiceGivesThreeEmptyLists) {
  test::TtyClass tty;
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "not an address", 1);
  Listing listing;
  stderr_of([&] { listing = list(tty.path()); });  // the line about the bus is the other test's
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  EXPECT_EQ(to_json(listing).dump(), R"({"ports":[],"unbound":[],"taken":[]})");
}

}  // namespace
}  // namespace os::linux::rfcomm
