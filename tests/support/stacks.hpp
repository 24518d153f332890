#pragma once
// What every thread of this test is doing, as gdb's backtraces on standard error: a test that
// finds itself stuck writes them out before it ends, so that a hang seen once on a loaded machine
// explains itself.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "child_process.hpp"
#include "command.hpp"

namespace test_support {

inline void print_stacks(std::chrono::seconds limit = std::chrono::seconds(60)) {
  if (!installed({"gdb"})) {
    std::fputs("(no gdb here to show the threads' stacks)\n", stderr);
    return;
  }
  std::fflush(stderr);
  pid_t gdb = spawn({"gdb", "-p", std::to_string(::getpid()), "-batch", "-nx", "-ex", "thread apply all bt"}, 2, 2);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (::waitpid(gdb, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::fputs("(gdb gave no stacks in time)\n", stderr);
      end(gdb, SIGKILL);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace test_support
