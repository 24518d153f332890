/*
 * Reads an option's text as a number within its range; whole_arg builds on number_arg and adds the
 * test for whole numbers.
 */
#include "common/number_arg.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace tools {

std::expected<double, std::string> number_arg(std::string_view option, std::string_view text, Range range) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that does not fit, so "48k" is caught only by
  // comparing end. It also accepts "nan", hence the last test.
  if (text.empty() || error != std::errc{} || end != text.data() + text.size() || std::isnan(value))
    return std::unexpected(fmt::format("{} {} is not a number", option, text));
  if (!(value >= range.lo && value <= range.hi)) {
    return std::unexpected(
        fmt::format("{} {} is outside {}..{}{}{}", option, text, range.lo, range.hi, range.unit.empty() ? "" : " ", range.unit));
  }
  return value;
}

std::expected<std::uint64_t, std::string> whole_arg(std::string_view option, std::string_view text, Range range) {
  auto value = number_arg(option, text, range);
  if (!value) return std::unexpected(value.error());
  // The range is tested first: in 0..255, 300 is "outside" and 0.5 "not a whole number".
  if (*value != std::floor(*value) || *value < 0) return std::unexpected(fmt::format("{} {} is not a whole number", option, text));
  return static_cast<std::uint64_t>(*value);
}

}  // namespace tools
