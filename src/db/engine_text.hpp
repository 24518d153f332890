#pragma once
// How the database engine walks UTF-8 text, quirks included, for functions that must answer
// exactly as the engine's own: a lead byte takes every continuation byte after it, a stray
// continuation byte is a character of its own, and a character ends the text at a zero byte.

#include <cstdint>

namespace db::engine_text {

inline bool continuation(unsigned char byte) { return (byte & 0xc0) == 0x80; }

// Moves past one character.
inline void skip_char(const unsigned char*& z) {
  if (*z++ >= 0xc0) {
    while (continuation(*z)) ++z;
  }
}

// Reads one character and moves past it; an overlong form, a surrogate or U+FFFE/U+FFFF reads
// as U+FFFD, and the value wraps as the engine's does when a lead byte has too many
// continuation bytes.
inline std::uint32_t read_char(const unsigned char*& z) {
  static constexpr unsigned char kLeadBits[64] = {
      0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
      0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f,
      0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
      0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x00, 0x01, 0x02, 0x03, 0x00, 0x01, 0x00, 0x00,
  };
  std::uint32_t c = *z++;
  if (c >= 0xc0) {
    c = kLeadBits[c - 0xc0];
    while (continuation(*z)) c = (c << 6) + (0x3f & *z++);
    if (c < 0x80 || (c & 0xFFFFF800) == 0xD800 || (c & 0xFFFFFFFE) == 0xFFFE) c = 0xFFFD;
  }
  return c;
}

// ASCII case only, as the engine folds.
inline std::uint32_t ascii_lower(std::uint32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }
inline std::uint32_t ascii_upper(std::uint32_t c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

}  // namespace db::engine_text
