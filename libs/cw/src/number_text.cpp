/*
 * Takes the shortest text from fmt and adjusts its form: a fraction where none is given, and
 * exponents without plus sign or leading zeros.
 */
#include "number_text.hpp"

#include <cmath>

#include <fmt/format.h>

namespace cw {

std::string number_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  std::string text = fmt::format("{}", value);
  const auto e = text.find('e');
  if (e == std::string::npos) {
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
  }
  std::string exponent = text.substr(e + 1);
  bool negative = false;
  if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
    negative = exponent[0] == '-';
    exponent.erase(0, 1);
  }
  // For 1e-07 the digits "07" become "7" and the minus returns, giving "1e-7".
  const auto digits = exponent.find_first_not_of('0');
  exponent = digits == std::string::npos ? "0" : exponent.substr(digits);
  return text.substr(0, e + 1) + (negative ? "-" : "") + exponent;
}

}  // namespace cw
