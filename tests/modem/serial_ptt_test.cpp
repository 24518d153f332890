/*
 * Checks that a SerialPtt drives the control line it was given, and that a failure says which
 * line, which port and why. One test puts a recorder in place of the serial port, so the order of
 * line changes can be compared. The others open pseudo-terminals, whose lack of control lines
 * makes keying fail on demand. A pseudo-terminal's master has to stay open while its path is in
 * use, because the path goes away with it.
 */
#include "modem/serial_ptt.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "serial/tty_port.hpp"

namespace modem {
namespace {

// A port with working control lines, which pseudo-terminals lack.
class LinePort final : public serial::Port {
 public:
  explicit LinePort(std::vector<std::string>& log) : log_(log) {}
  std::expected<void, std::string> set_rts(bool high) override {
    log_.push_back(high ? "RTS on" : "RTS off");
    return {};
  }
  std::expected<void, std::string> set_dtr(bool high) override {
    log_.push_back(high ? "DTR on" : "DTR off");
    return {};
  }

 private:
  std::vector<std::string>& log_;
};

TEST(SerialPtt, KeysTheChosenLine) {
  struct Case {
    PttLine line;
    std::vector<std::string> log;
  } cases[] = {{PttLine::Rts, {"RTS on", "RTS off"}}, {PttLine::Dtr, {"DTR on", "DTR off"}}};
  for (const auto& c : cases) {
    std::vector<std::string> log;
    SerialPtt ptt("/dev/ttyUSB0", std::make_unique<LinePort>(log), c.line);
    EXPECT_TRUE(ptt.key(true));
    EXPECT_TRUE(ptt.key(false));
    // Compared while ptt is still alive, so the log holds what construction and the two key calls
    // did. An exact match also shows that construction moves no line.
    EXPECT_EQ(log, c.log);
  }
}

TEST(SerialPtt, FailureNamesLinePortAndCause) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  // ptsname returns a pointer to static storage, so the name is copied at once.
  const std::string path = ::ptsname(master);
  for (auto [line, name] : {std::pair{PttLine::Rts, "RTS"}, {PttLine::Dtr, "DTR"}}) {
    auto port = serial::TtyPort::open(path, 9600, {.dtr = false});
    ASSERT_TRUE(port) << port.error();
    SerialPtt ptt(path, std::move(*port), line);
    auto keyed = ptt.key(true);
    ASSERT_FALSE(keyed);
    EXPECT_EQ(keyed.error(), std::string(name) + " on " + path + ": Inappropriate ioctl for device (os error 25)");
  }
  ::close(master);
}

TEST(SerialPtt, OpeningForKeying) {
  auto missing = open_serial_ptt("/dev/no-such-port", PttLine::Rts);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "could not open /dev/no-such-port to key the transmitter: No such file or directory (os error 2)");

  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string path = ::ptsname(master);
  // The pseudo-terminal itself opens, so this failure comes from the control lines and has a
  // different text from the missing port's.
  auto lineless = open_serial_ptt(path, PttLine::Dtr);
  ASSERT_FALSE(lineless);
  EXPECT_EQ(lineless.error(), path + " has no control lines to key the transmitter with: Inappropriate ioctl for device (os error 25)");
  EXPECT_TRUE(serial::TtyPort::open(path, 9600)) << "the port was closed again";
  ::close(master);
}

}  // namespace
}  // namespace modem
