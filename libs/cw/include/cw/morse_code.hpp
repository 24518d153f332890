#pragma once
// The one Morse table of the host, read in both directions: text to code for sending and
// code to text for decoding.

#include <optional>
#include <span>
#include <string_view>

namespace cw {

struct MorseEntry {
  std::string_view symbol;  // upper case; prosigns written "<SK>"
  std::string_view code;    // "." for a dot, "-" for a dash
};

class MorseCode {
 public:
  // The 56 entries in their fixed order.
  static std::span<const MorseEntry> table();
  // The code of a symbol (upper-cased first), or nothing.
  static std::optional<std::string_view> encode(std::string_view symbol);
  // The symbol of a code, or nothing. "-.--." reads as "<KN>" rather than "(".
  static std::optional<std::string_view> decode(std::string_view code);
};

}  // namespace cw
