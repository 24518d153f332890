/*
 * Prints a tool's help on standard output and its faults on standard error. Both refuse and fail
 * go through say, which hands the status back so that a caller can report and return in one
 * statement.
 */
#include "common/tool.hpp"

#include <cstdio>

#include <fmt/format.h>

namespace tools {

bool Tool::asked_for_help(int argc, char** argv) {
  // Starts at 1 because argv[0] is the program; a flag counts even where an option's value would
  // stand.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") return true;
  }
  return false;
}

int Tool::help() const {
  fmt::print(stdout, "{}", help_);
  return 0;
}

int Tool::say(std::string_view text, int status) const {
  fmt::print(stderr, "{}: {}\n", name_, text);
  return status;
}

int Tool::refuse(std::string_view text) const { return say(text, kRefused); }
int Tool::refuse(std::string_view subject, std::string_view text) const {
  return say(fmt::format("{}: {}", subject, text), kRefused);
}
int Tool::fail(std::string_view text) const { return say(text, kFailed); }
int Tool::fail(std::string_view subject, std::string_view text) const {
  return say(fmt::format("{}: {}", subject, text), kFailed);
}

}  // namespace tools
