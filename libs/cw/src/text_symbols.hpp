#pragma once
// The few pieces of Unicode text handling the Morse code needs: characters with their UTF-16
// offsets (the page indexes its strings that way), white space and upper-casing.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cw {

struct TextChar {
  char32_t code;
  std::uint64_t position;  // offset in UTF-16 code units
};

// The characters of a UTF-8 text; a byte that does not start a valid sequence counts as one
// replacement character. `length` receives the text's length in UTF-16 code units.
std::vector<TextChar> utf8_chars(std::string_view text, std::uint64_t& length);

// The Unicode White_Space property.
bool is_white_space(char32_t c);

void append_utf8(std::string& out, char32_t c);

// Upper-casing as far as it can reach a symbol of the Morse table: every character whose
// upper case is plain ASCII maps to it, all others stay as they are (their upper case holds
// a character outside ASCII or more than one character, which the table never has).
std::string upper_case(char32_t c);
std::string upper_case(std::string_view utf8);

// `text` without white space at either end.
std::string_view trim_white_space(std::string_view text);

}  // namespace cw
