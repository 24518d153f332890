/*
 * Checks, repairs, writes and trims UTF-8 text. The readers all walk the bytes through sequence_at
 * and advance by the length it reports, which is at least 1 even for bad bytes, so the walks end.
 * append_utf8 goes the other way, from a code point to bytes.
 */
#include "common/utf8.hpp"

#include <cstdint>

namespace common {
namespace {

// A whole code point at some offset, or, when `valid` is false, the longest start of one that
// the bytes there begin (at least one byte): the unit one U+FFFD replaces.
struct Sequence {
  char32_t value;
  std::size_t length;
  bool valid;
};

// `at` must lie inside `s`. For E2 82 followed by "x" the result is invalid with length 2: both
// bytes become one replacement, and "x" is read afresh.
Sequence sequence_at(std::string_view s, std::size_t at) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t lead = byte(at);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t need;
  char32_t value;
  // The second byte's range rules out overlong forms, surrogates and values above U+10FFFF.
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1, value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2, value = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3, value = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    // A continuation byte without a lead, or a lead that begins no well-formed sequence (C0, C1,
    // F5 to FF).
    return {0, 1, false};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    // Text cut off inside a code point: the k bytes present form one unit.
    if (at + k >= s.size()) return {0, k, false};
    const std::uint8_t b = byte(at + k);
    if (b < lo || b > hi) return {0, k, false};
    value = value << 6 | (b & 0x3F);
    // The narrowed range holds for the second byte alone; later ones may be anything from 80 to
    // BF.
    lo = 0x80;
    hi = 0xBF;
  }
  return {value, need + 1, true};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

bool is_utf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const Sequence sequence = sequence_at(bytes, at);
    if (!sequence.valid) return false;
    at += sequence.length;
  }
  return true;
}

// Expects a Unicode scalar value. Each byte after the first carries six bits: U+20AC becomes E2 82
// AC.
void append_utf8(std::string& out, char32_t code) {
  const auto put = [&](unsigned value) { out += static_cast<char>(value); };
  if (code < 0x80) {
    put(code);
  } else if (code < 0x800) {
    put(0xC0 | code >> 6), put(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    put(0xE0 | code >> 12), put(0x80 | (code >> 6 & 0x3F)), put(0x80 | (code & 0x3F));
  } else {
    put(0xF0 | code >> 18), put(0x80 | (code >> 12 & 0x3F)), put(0x80 | (code >> 6 & 0x3F)), put(0x80 | (code & 0x3F));
  }
}

std::string lossy_utf8(std::string_view bytes) {
  if (is_utf8(bytes)) return std::string(bytes);
  std::string out;
  // A replacement takes three bytes and may stand for one, so the text can outgrow this reserve;
  // it is only a head start.
  out.reserve(bytes.size() + 8);
  for (std::size_t at = 0; at < bytes.size();) {
    const Sequence sequence = sequence_at(bytes, at);
    if (sequence.valid) {
      out.append(bytes.substr(at, sequence.length));
    } else {
      out += "\xEF\xBF\xBD";
    }
    at += sequence.length;
  }
  return out;
}

std::string_view trim_white_space(std::string_view text) {
  // text.size() stands for "nothing kept yet", which no offset in the loop can equal. For " a b "
  // begin becomes 1 and end 4, giving "a b"; white space alone leaves end at 0 and gives an empty
  // view.
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t at = 0; at < text.size();) {
    const Sequence sequence = sequence_at(text, at);
    // Bad bytes count as text, so they are kept and stop the trimming.
    if (!sequence.valid || !is_white_space(sequence.value)) {
      if (begin == text.size()) begin = at;
      end = at + sequence.length;
    }
    at += sequence.length;
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view();
}

}  // namespace common
