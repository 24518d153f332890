#pragma once
// Programming errors end the process with one line on standard error.

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace afsk_modem {

[[noreturn]] inline void fatal(std::string_view what) {
  std::fprintf(stderr, "afsk_modem: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

}  // namespace afsk_modem
