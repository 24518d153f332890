#pragma once
// Running a program from a test and reading what it printed.

#include <sys/wait.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

namespace test_support {

struct CommandResult {
  int status = -1;  // the exit status, or -1 when the program did not exit normally
  std::string text;
};

// Runs `command` through the shell; `text` holds its standard output, and its standard error
// too unless `with_stderr` is false.
inline CommandResult run_command(const std::string& command, bool with_stderr = true) {
  CommandResult result;
  FILE* pipe = ::popen((with_stderr ? command + " 2>&1" : command).c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) result.text.append(buffer, n);
  int status = ::pclose(pipe);
  if (status != -1 && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

// Whether every one of `programs` is on the PATH, for tests that compare with them.
inline bool installed(std::initializer_list<std::string_view> programs) {
  for (const auto program : programs) {
    if (run_command("command -v '" + std::string(program) + "'", false).status != 0) return false;
  }
  return true;
}

}  // namespace test_support
