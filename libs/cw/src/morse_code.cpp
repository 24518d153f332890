/*
 * Translates between symbols and dot-dash patterns by searching one constant table in either
 * direction. Results are views that do not depend on the argument, and an unknown symbol or
 * pattern gives nothing.
 */
#include "cw/morse_code.hpp"

#include <array>
#include <string>

#include "text_symbols.hpp"

namespace cw {
namespace {

constexpr std::array<MorseEntry, 56> kTable{{
    {"A", ".-"},       {"B", "-..."},     {"C", "-.-."},     {"D", "-.."},      {"E", "."},
    {"F", "..-."},     {"G", "--."},      {"H", "...."},     {"I", ".."},       {"J", ".---"},
    {"K", "-.-"},      {"L", ".-.."},     {"M", "--"},       {"N", "-."},       {"O", "---"},
    {"P", ".--."},     {"Q", "--.-"},     {"R", ".-."},      {"S", "..."},      {"T", "-"},
    {"U", "..-"},      {"V", "...-"},     {"W", ".--"},      {"X", "-..-"},     {"Y", "-.--"},
    {"Z", "--.."},     {"1", ".----"},    {"2", "..---"},    {"3", "...--"},    {"4", "....-"},
    {"5", "....."},    {"6", "-...."},    {"7", "--..."},    {"8", "---.."},    {"9", "----."},
    {"0", "-----"},    {".", ".-.-.-"},   {",", "--..--"},   {":", "---..."},   {"?", "..--.."},
    {"'", ".----."},   {"-", "-....-"},   {"/", "-..-."},    {"(", "-.--."},    {")", "-.--.-"},
    {"\"", ".-..-."},  {"=", "-...-"},    {"+", ".-.-."},    {"@", ".--.-."},   {"!", "-.-.--"},
    {"&", ".-..."},    {";", "-.-.-."},   {"_", "..--.-"},   {"$", "...-..-"},  {"<SK>", "...-.-"},
    {"<KN>", "-.--."},
}};

}  // namespace

std::span<const MorseEntry> MorseCode::table() { return kTable; }

std::optional<std::string_view> MorseCode::encode(std::string_view symbol) {
  // Lower case is accepted for prosigns too: "<sk>" becomes "<SK>" before the search.
  const std::string upper = cw::upper_case(symbol);
  for (const auto& entry : kTable) {
    if (entry.symbol == upper) return entry.code;
  }
  return std::nullopt;
}

std::optional<std::string_view> MorseCode::decode(std::string_view code) {
  std::optional<std::string_view> found;
  for (const auto& entry : kTable) {
    // "-.--." stands in the table twice. "(" is found first and "<KN>" then replaces it, so
    // encoding "(" and decoding the result gives "<KN>". For other patterns the first entry would
    // win.
    if (entry.code == code && (!found || entry.symbol == "<KN>")) found = entry.symbol;
  }
  return found;
}

}  // namespace cw
