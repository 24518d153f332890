#pragma once
// Numbers given on a tool's command line, read whole and checked against the range the tool
// can use, so that a bad value is named before anything is built from it.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tools {

struct Range {
  double lo;
  double hi;
  std::string_view unit = {};  // "Hz", shown after the range
};

// The value of `option`, from `range.lo` to `range.hi`. Errors: "{option} {text} is not a
// number" (not-a-number among them), "{option} {text} is outside {lo}..{hi} {unit}".
std::expected<double, std::string> number_arg(std::string_view option, std::string_view text, Range range);

// The same for a whole number; also "{option} {text} is not a whole number".
std::expected<std::uint64_t, std::string> whole_arg(std::string_view option, std::string_view text, Range range);

}  // namespace tools
