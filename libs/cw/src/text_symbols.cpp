/*
 * Reads and writes UTF-8 one character at a time. next_char() is the single decoder: utf8_chars()
 * uses it to pair characters with UTF-16 offsets, and trim_white_space() uses it to find byte
 * bounds. It moves forward by at least one byte on any input, so both loops end. Upper-casing
 * decodes, maps and encodes again.
 */
#include "text_symbols.hpp"

namespace cw {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one character at `at`, advancing it; malformed input gives U+FFFD for one byte.
char32_t next_char(std::string_view text, std::size_t& at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) {
    ++at;
    return lead;
  }
  std::size_t extra = 0;
  char32_t code = 0;
  // The smallest value that needs this many bytes; anything below it is an overlong form, such as
  // C0 80 for zero, and is rejected.
  char32_t lowest = 0;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, code = lead & 0x1F, lowest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, code = lead & 0x0F, lowest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, code = lead & 0x07, lowest = 0x10000;
  } else {
    ++at;
    return kReplacement;
  }
  // A sequence cut off by the end of the text gives up its lead byte alone, so a trailing E2 82
  // yields two replacement characters.
  if (at + extra >= text.size()) {
    ++at;
    return kReplacement;
  }
  for (std::size_t i = 1; i <= extra; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) {
      // Skipping just the lead lets the next byte be read afresh: E2 41 42 gives U+FFFD, "A" and
      // "B".
      ++at;
      return kReplacement;
    }
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    ++at;
    return kReplacement;
  }
  at += extra + 1;
  return code;
}

}  // namespace

std::vector<TextChar> utf8_chars(std::string_view text, std::uint64_t& length) {
  std::vector<TextChar> chars;
  chars.reserve(text.size());
  std::uint64_t position = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const char32_t c = next_char(text, at);
    chars.push_back({c, position});
    // With U+1F600 between two letters the positions are 0, 1 and 3, and the length is 4.
    position += c > 0xFFFF ? 2 : 1;
  }
  length = position;
  return chars;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Picks the shortest form by range: U+00E9 becomes C3 A9. The value is not checked, so it must be
// a valid character.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string upper_case(char32_t c) {
  if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
  else if (c == 0x017F) c = 'S';  // long s
  else if (c == 0x0131) c = 'I';  // dotless i
  std::string out;
  append_utf8(out, c);
  return out;
}

// A malformed byte comes out as the three bytes of U+FFFD, so the result can be longer than the
// input.
std::string upper_case(std::string_view utf8) {
  std::uint64_t length = 0;
  std::string out;
  for (const auto& ch : utf8_chars(utf8, length)) out += upper_case(ch.code);
  return out;
}

// The result is a view into `text` and lives no longer than its storage.
std::string_view trim_white_space(std::string_view text) {
  std::size_t first = text.size();
  std::size_t last = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = at;
    const char32_t c = next_char(text, at);
    if (!is_white_space(c)) {
      if (first == text.size()) first = start;
      // One past the whole character, so a multi-byte character at the end is not cut.
      last = at;
    }
  }
  if (first == text.size()) return {};
  return text.substr(first, last - first);
}

}  // namespace cw
