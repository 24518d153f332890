#pragma once
// Reading a number given on the command line of a tool.

#include <cstdlib>

namespace tools {

// True when the whole text is a number; the number is then in `out`.
inline bool number_arg(const char* text, double& out) {
  char* end = nullptr;
  out = std::strtod(text, &end);
  return end != text && *end == '\0';
}

}  // namespace tools
