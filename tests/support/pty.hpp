#pragma once
// A pseudo-terminal pair standing in for a serial port: the test keeps the master side (the
// device at the other end of the cable) and hands `path` to the code under test.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace test_support {

struct Pty {
  Pty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    EXPECT_EQ(::grantpt(master), 0);
    EXPECT_EQ(::unlockpt(master), 0);
    path = ::ptsname(master);
    // Kept open so that the terminal does not hang up when the code under test closes it.
    slave = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    EXPECT_GE(slave, 0);
  }
  ~Pty() {
    close_master();
    ::close(slave);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  // The far end goes away: the port hangs up.
  void close_master() {
    if (master >= 0) ::close(master);
    master = -1;
  }

  int master = -1, slave = -1;
  std::string path;
};

}  // namespace test_support
