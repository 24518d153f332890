// The serial-port layer on pseudo-terminals: exclusive use, raw settings at any baud rate,
// reads and writes with their time limit, hang-up, and control lines that a pty refuses.

#include "serial/tty_port.hpp"

#include <asm/termbits.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pty.hpp"
#include "scratch_dir.hpp"
#include "serial/held_ports.hpp"

namespace serial {
namespace {

using test_support::Pty;

TEST(TtyPort, OpensForThisHandleAlone) {
  Pty pty;
  auto first = TtyPort::open(pty.path, 9600);
  ASSERT_TRUE(first) << first.error();
  int exclusive = 0;
  ASSERT_EQ(::ioctl(pty.slave, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1) << "the terminal is in exclusive mode";

  auto second = TtyPort::open(pty.path, 9600);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Unable to acquire exclusive lock on serial port");
  ASSERT_EQ(::ioctl(pty.slave, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1) << "a refused open leaves the holder's exclusive mode alone";

  // The lock lasts as long as any handle of the open port.
  auto duplicate = (*first)->duplicate();
  ASSERT_TRUE(duplicate) << duplicate.error();
  first->reset();
  EXPECT_FALSE(TtyPort::open(pty.path, 9600));
  duplicate->reset();
  ASSERT_EQ(::ioctl(pty.slave, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0) << "closing takes the terminal out of exclusive mode";
  EXPECT_TRUE(TtyPort::open(pty.path, 9600));
}

TEST(TtyPort, RawAtAnyBaudRate) {
  for (std::uint32_t baud : {9600u, 12345u, 1200u}) {
    Pty pty;
    auto port = TtyPort::open(pty.path, baud);
    ASSERT_TRUE(port) << port.error();
    termios2 t{};
    ASSERT_EQ(::ioctl(pty.slave, TCGETS2, &t), 0);
    EXPECT_EQ(t.c_ospeed, baud);
    EXPECT_EQ(t.c_ispeed, baud);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
  }
}

// A port found without hang-up on close would leave RTS and DTR up, and a radio keyed, when
// the host dies while transmitting.
TEST(TtyPort, HangsUpOnLastClose) {
  Pty pty;
  termios2 t{};
  ASSERT_EQ(::ioctl(pty.slave, TCGETS2, &t), 0);
  t.c_cflag &= ~HUPCL;
  ASSERT_EQ(::ioctl(pty.slave, TCSETS2, &t), 0);
  auto port = TtyPort::open(pty.path, 9600);
  ASSERT_TRUE(port) << port.error();
  ASSERT_EQ(::ioctl(pty.slave, TCGETS2, &t), 0);
  EXPECT_NE(t.c_cflag & HUPCL, 0u);
}

TEST(TtyPort, ReadsAndWritesBytesAsTheyAre) {
  Pty pty;
  auto port = TtyPort::open(pty.path, 115200);
  ASSERT_TRUE(port) << port.error();
  const std::vector<std::uint8_t> out = {'a', '\n', 0x00, 0x03, 0x11, 0x13, 0xC0, '\r'};
  auto wrote = (*port)->write(out);
  ASSERT_TRUE(wrote) << wrote.error().text;
  EXPECT_EQ(*wrote, out.size());
  std::vector<std::uint8_t> got(64);
  const ssize_t n = ::read(pty.master, got.data(), got.size());
  got.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  EXPECT_EQ(got, out) << "no line-ending or flow-control translation";

  ASSERT_EQ(::write(pty.master, out.data(), out.size()), static_cast<ssize_t>(out.size()));
  std::vector<std::uint8_t> in(64);
  auto read = (*port)->read(in);
  ASSERT_TRUE(read) << read.error().text;
  in.resize(*read);
  EXPECT_EQ(in, out);

  auto nothing = (*port)->read(in);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().kind, IoErrorKind::TimedOut);
  EXPECT_EQ(nothing.error().text, "Operation timed out");

  pty.close_master();
  auto gone = (*port)->read(in);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, IoErrorKind::BrokenPipe);
  EXPECT_EQ(gone.error().text, "Broken pipe");
}

// A port list leaves out what this process holds open, whatever name opened it.
TEST(TtyPort, HeldWhileAnyHandleIsOpenUnderAnyName) {
  Pty pty;
  test_support::ScratchDir scratch;
  const auto alias = scratch / "radio";
  std::filesystem::create_symlink(pty.path, alias);
  EXPECT_FALSE(held_here(pty.path));
  auto port = TtyPort::open(alias, 9600);
  ASSERT_TRUE(port) << port.error();
  EXPECT_TRUE(held_here(pty.path));
  auto duplicate = (*port)->duplicate();
  ASSERT_TRUE(duplicate) << duplicate.error();
  port->reset();
  EXPECT_TRUE(held_here(pty.path));
  duplicate->reset();
  EXPECT_FALSE(held_here(pty.path));
  EXPECT_FALSE(TtyPort::open("/dev/no-such-serial-port", 9600));
  EXPECT_FALSE(held_here("/dev/no-such-serial-port")) << "a failed open holds nothing";
}

TEST(TtyPort, FailuresCarryTheSystemsText) {
  auto missing = TtyPort::open("/dev/no-such-serial-port", 9600);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  // A pty has no modem-control lines: the open still succeeds (DTR while opening is best
  // effort), setting them fails with the system's text.
  Pty pty;
  auto port = TtyPort::open(pty.path, 9600, {.dtr = false});
  ASSERT_TRUE(port) << port.error();
  for (auto result : {(*port)->set_rts(true), (*port)->set_dtr(false)}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Inappropriate ioctl for device (os error 25)");
  }
}

}  // namespace
}  // namespace serial
