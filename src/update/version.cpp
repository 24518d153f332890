/*
 * Parses version texts into numbers and identifier lists, and orders the results. Parsing cuts the
 * text from the back: build metadata first, then the pre-release, then the three numbers. Ordering
 * goes the other way and stops at the first difference. Digits in identifiers are compared as
 * text, so their length is not bound by an integer type.
 */
#include "update/version.hpp"

#include <algorithm>
#include <charconv>

#include "common/utf8.hpp"

namespace update {
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// "0" or a number without leading zeros that fits in 64 bits.
std::optional<std::uint64_t> core_number(std::string_view s) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  // from_chars reports overflow as an error: 18446744073709551615 passes, one more does not.
  auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::optional<std::vector<std::string>> identifiers(std::string_view s, bool numeric_without_leading_zero) {
  std::vector<std::string> parts;
  for (;;) {
    auto dot = s.find('.');
    std::string_view part = s.substr(0, dot);
    // An empty part refuses an empty list as well as "a..b" and "a.".
    if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char)) return std::nullopt;
    // With the flag set, "01" is refused, while "0" and "01a" pass.
    if (numeric_without_leading_zero && is_digits(part) && part.size() > 1 && part[0] == '0') return std::nullopt;
    parts.emplace_back(part);
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

// Numbers by value (then, for build metadata, fewer leading zeros first), numbers before
// words, words by ASCII.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  bool a_number = is_digits(a);
  bool b_number = is_digits(b);
  if (a_number && b_number) {
    // For a text of zeros nothing is found, and min turns npos into the length, leaving an empty
    // value that sorts below any other number.
    std::string_view a_value = a.substr(std::min(a.find_first_not_of('0'), a.size()));
    std::string_view b_value = b.substr(std::min(b.find_first_not_of('0'), b.size()));
    // Without leading zeros the shorter number is the smaller one, so "9" comes before "10"; at
    // equal length, text order is number order.
    if (auto c = a_value.size() <=> b_value.size(); c != 0) return c;
    if (auto c = a_value <=> b_value; c != 0) return c;
    // Keeps "1" and "01" apart, so the order gives "equal" just where == does.
    return a.size() <=> b.size();
  }
  if (a_number != b_number) return a_number ? std::strong_ordering::less : std::strong_ordering::greater;
  return a <=> b;
}

std::strong_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
  }
  // When the shared identifiers are equal the shorter list comes first: "alpha" before "alpha.1".
  // An empty list comes before any other.
  return a.size() <=> b.size();
}

}  // namespace

std::strong_ordering Version::operator<=>(const Version& other) const {
  if (auto c = major <=> other.major; c != 0) return c;
  if (auto c = minor <=> other.minor; c != 0) return c;
  if (auto c = patch <=> other.patch; c != 0) return c;
  // Handled apart because the list comparison would put an empty pre-release lowest, yet 1.0.0
  // must rank above 1.0.0-rc.1.
  if (pre_release.empty() != other.pre_release.empty()) {
    return pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (auto c = compare_identifiers(pre_release, other.pre_release); c != 0) return c;
  return compare_identifiers(build, other.build);
}

std::optional<Version> parse_version(std::string_view text) {
  text = common::trim_white_space(text);
  while (text.starts_with('v')) text.remove_prefix(1);

  Version version;
  // The build part is cut off before the dash is looked for, because it may hold dashes itself:
  // "1.0.0+a-b" has no pre-release.
  auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    auto build = identifiers(text.substr(plus + 1), false);
    if (!build) return std::nullopt;
    version.build = *std::move(build);
    text = text.substr(0, plus);
  }
  auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    auto pre = identifiers(text.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    version.pre_release = *std::move(pre);
    text = text.substr(0, dash);
  }
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto number = core_number(text.substr(0, dot));
    if (!number) return std::nullopt;
    *parts[i] = *number;
    text = i < 2 ? text.substr(dot + 1) : std::string_view();
  }
  return version;
}

}  // namespace update
