/*
 * Brings a UUID text to a single spelling in two steps: normalize_uuid() trims and lower-cases it,
 * then canonical() picks the form by length and checks its characters.
 */
#include "ble/uuid.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "common/utf8.hpp"

namespace ble {

namespace {

constexpr std::string_view kBaseTail = "-0000-1000-8000-00805f9b34fb";

// Upper-case digits fail here, so text must be lower-cased before it reaches canonical().
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool all_hex(std::string_view text) { return std::all_of(text.begin(), text.end(), is_hex); }

// The error text is left empty because normalize_uuid() replaces it with one quoting the original
// input. "180d" becomes "0000180d-0000-1000-8000-00805f9b34fb".
std::expected<std::string, std::string> canonical(const std::string& text) {
  switch (text.size()) {
    case 4:
      if (all_hex(text)) return "0000" + text + std::string(kBaseTail);
      break;
    case 8:
      if (all_hex(text)) return text + std::string(kBaseTail);
      break;
    case 32:
      if (all_hex(text)) {
        return fmt::format("{}-{}-{}-{}-{}", text.substr(0, 8), text.substr(8, 4), text.substr(12, 4),
                           text.substr(16, 4), text.substr(20));
      }
      break;
    case 36: {
      static constexpr std::array<std::size_t, 5> kGroups = {8, 4, 4, 4, 12};
      std::size_t at = 0;
      // 32 digits and 4 hyphens make exactly 36, so no index runs past the end; hyphens are
      // expected at 8, 13, 18 and 23.
      for (std::size_t i = 0; i < kGroups.size(); ++i) {
        if (!all_hex(std::string_view(text).substr(at, kGroups[i]))) return std::unexpected(std::string());
        at += kGroups[i];
        if (i + 1 < kGroups.size()) {
          if (text[at] != '-') return std::unexpected(std::string());
          ++at;
        }
      }
      return text;
    }
  }
  return std::unexpected(std::string());
}

}  // namespace

std::expected<std::string, std::string> normalize_uuid(std::string_view original) {
  // Blanks go before braces, so blanks inside braces stay: "{ 180d }" keeps 6 characters and is
  // rejected.
  std::string_view text = common::trim_white_space(original);
  while (!text.empty() && text.front() == '{') text.remove_prefix(1);
  while (!text.empty() && text.back() == '}') text.remove_suffix(1);
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  auto result = canonical(lower);
  if (!result) return std::unexpected(fmt::format("'{}' is not a Bluetooth UUID", original));
  return result;
}

}  // namespace ble
