#pragma once
// An internal fault that cannot be handled ends the process: one line on standard error, then
// an exit at once, without clean-up, so nothing goes on in a half-working state and no lock is
// ever found broken by an earlier failure. The host and the signal libraries end this one way.

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace fatal {

[[noreturn]] inline void end(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace fatal
