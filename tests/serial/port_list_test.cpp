// The port list over real libudev, run by umockdev-run on the device tree in
// fixtures/ports.umockdev (its device nodes are pseudo-terminals).

#include "serial/port_list.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "serial/held_ports.hpp"

namespace serial {
namespace {

std::vector<std::string> ports_listed() {
  auto entries = list_ports();
  EXPECT_TRUE(entries) << entries.error();
  std::vector<std::string> ports;
  for (const auto& e : entries.value_or(std::vector<SerialEntry>{})) ports.push_back(e.port);
  return ports;
}

bool listed(const std::string& port) { return std::ranges::count(ports_listed(), port) == 1; }

SerialEntry other(const char* port) { return {.port = port, .kind = "other"}; }

TEST(PortList, DescribesEachPortByItsUdevProperties) {
  const std::vector<SerialEntry> expected = {
      bluetooth_entry("/dev/rfcomm0"),  // bound Bluetooth ports have no parent device
      // No ID_BUS: the ids come from the MODALIAS of the USB interface two levels up.
      {.port = "/dev/ttyACM0", .kind = "usb", .vendor_id = 6790, .product_id = 29987},
      other("/dev/ttyACM1"),  // a MODALIAS without "usb:v"
      other("/dev/ttyS0"),    // built-in, with a UART
      other("/dev/ttyS2"),
      other("/dev/ttyS4"),  // a PnP port is not a legacy 8250 slot and needs no check
      // A bad encoded name falls back to the plain one; the hardware database's is taken as is.
      {.port = "/dev/ttyUSB2",
       .kind = "usb",
       .vendor_id = 0x10C4,
       .product_id = 0xEA60,
       .manufacturer = "Silicon Labs",
       .product = "CP210x_UART_Bridge"},
      {.port = "/dev/ttyUSB10",
       .kind = "usb",
       .vendor_id = 1027,
       .product_id = 24577,
       .serial_number = "A50285BI",
       .manufacturer = "FTDI Ltd",
       .product = "FT232R USB UART"},
      {.port = "/dev/ttyXR0",
       .kind = "usb",
       .vendor_id = 0x0403,
       .product_id = 0x6010,
       .serial_number = "FT0001",
       .manufacturer = "Future Tech",
       .product = "Dual RS232"},
      other("/dev/ttyXR1"),  // on PCI without USB ids
                             // Not listed: ttyUSB3 (its vendor id is not hexadecimal), ttyS1 (a built-in slot without
                             // a UART), tty0 and console (terminals without a parent device).
  };
  auto entries = list_ports();
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(to_json((*entries)[i]).dump(), to_json(expected[i]).dump()) << i;
  }
}

TEST(PortList, EveryEntryHasAllNineKeys) {
  EXPECT_EQ(to_json(bluetooth_entry("/dev/rfcomm0")).dump(),
            R"({"port":"/dev/rfcomm0","kind":"bluetooth","vendorId":null,"productId":null,"serialNumber":null,)"
            R"("manufacturer":null,"product":null,"btAddress":null,"btName":null})");
  SerialEntry usb{.port = "/dev/ttyUSB0", .kind = "usb", .vendor_id = 1027, .product_id = 24577, .product = "FT232R"};
  EXPECT_EQ(to_json(usb).dump(),
            R"({"port":"/dev/ttyUSB0","kind":"usb","vendorId":1027,"productId":24577,"serialNumber":null,)"
            R"("manufacturer":null,"product":"FT232R","btAddress":null,"btName":null})");
}

TEST(PortList, NaturalOrderEachPortOnce) {
  std::vector<SerialEntry> entries = {other("/dev/ttyUSB10"),        other("/dev/ttyACM0"),
                                      other("/dev/ttyUSB2"),         other("/dev/ttyS0"),
                                      bluetooth_entry("/dev/ttyS0"), other("/dev/ttyUSB99999999999999999999"),
                                      other("/dev/ttyUSB1")};
  sort_ports(entries);
  std::vector<std::string> order;
  for (const auto& e : entries) order.push_back(e.port);
  // Trailing digits too long for 64 bits count as 0; of two equal ports the first one stays.
  EXPECT_EQ(order, (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyUSB99999999999999999999",
                                             "/dev/ttyUSB1", "/dev/ttyUSB2", "/dev/ttyUSB10"}));
  EXPECT_EQ(entries[1].kind, "other");
}

// Names that differ only in case sort as equals and keep their scan order, so a port's second
// entry may stand behind another spelling; each port is still listed once.
TEST(PortList, CaseOnlyDifferencesKeepEachPortOnce) {
  struct Case {
    const char* name;
    std::vector<std::string> scan;
    std::vector<std::string> listed;
  };
  const std::vector<Case> cases = {
      {"a port behind another spelling", {"/dev/ttyUSB0", "/dev/ttyusb0", "/dev/ttyUSB0"}, {"/dev/ttyUSB0", "/dev/ttyusb0"}},
      {"each spelling repeated",
       {"/dev/ttyusb0", "/dev/ttyUSB0", "/dev/ttyusb0", "/dev/ttyUSB0"},
       {"/dev/ttyusb0", "/dev/ttyUSB0"}},
      {"three spellings, with other ports",
       {"/dev/ttyACM1", "/dev/ttyAcm1", "/dev/ttyS0", "/dev/ttyacm1", "/dev/ttyAcm1", "/dev/ttyACM1"},
       {"/dev/ttyACM1", "/dev/ttyAcm1", "/dev/ttyacm1", "/dev/ttyS0"}},
      {"spellings alone stay", {"/dev/rfcomm0", "/dev/RFCOMM0"}, {"/dev/rfcomm0", "/dev/RFCOMM0"}},
  };
  for (const auto& c : cases) {
    std::vector<SerialEntry> entries;
    for (const auto& port : c.scan) entries.push_back(other(port.c_str()));
    sort_ports(entries);
    std::vector<std::string> order;
    for (const auto& e : entries) order.push_back(e.port);
    EXPECT_EQ(order, c.listed) << c.name;
  }
}

// Opening a terminal raises its DTR and RTS lines, which keys a radio wired to them: telling
// whether a built-in port has a UART must not open it.
TEST(PortList, NeverOpensABuiltInPortToTellWhetherItExists) {
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  for (const char* node : {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2"}) {
    // umockdev's nodes are links, in its own folder, to the pseudo-terminals behind them.
    const auto target = std::filesystem::read_symlink(std::string(std::getenv("UMOCKDEV_DIR")) + node);
    ASSERT_GE(::inotify_add_watch(watch, target.c_str(), IN_OPEN), 0) << node;
  }
  const auto ports = ports_listed();
  EXPECT_EQ(std::ranges::count(ports, "/dev/ttyS0"), 1);
  EXPECT_EQ(std::ranges::count(ports, "/dev/ttyS1"), 0);
  char events[4096];
  EXPECT_LT(::read(watch, events, sizeof events), 0) << "the listing opened a built-in port";

  // The watch does see an open.
  const int fd = ::open("/dev/ttyS1", O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  EXPECT_GT(::read(watch, events, sizeof events), 0);
  ::close(fd);
  ::close(watch);
}

TEST(PortList, ABuiltInPortAnotherProgramLocksIsStillListed) {
  const int fd = ::open("/dev/ttyS0", O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  EXPECT_TRUE(listed("/dev/ttyS0"));
  ::close(fd);
}

// umockdev's nodes refuse terminal ioctls, so this holds the port the way an open TtyPort does
// (which the TtyPort tests show on a real pseudo-terminal).
TEST(PortList, ABuiltInPortThisHostHoldsIsLeftOut) {
  const std::string key = hold_port("/dev/ttyS2");
  EXPECT_FALSE(listed("/dev/ttyS2"));
  EXPECT_TRUE(listed("/dev/ttyS0"));
  release_port(key);
  EXPECT_TRUE(listed("/dev/ttyS2"));
}

}  // namespace
}  // namespace serial
