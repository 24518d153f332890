/*
 * Writes text with chosen bytes escaped as "%XX" and reads such escapes back. Both overloads of
 * percent_encode rest on in_set, which decides byte by byte; '%' is in no set, so escapes already
 * in the text pass through unchanged and encoding twice does no more than encoding once.
 */
#include "api/percent.hpp"

#include "common/hex.hpp"

namespace api {
namespace {

bool in_set(unsigned char byte, EncodeSet set) {
  if (byte < 0x20 || byte > 0x7E) return true;
  if (set == EncodeSet::C0Control) return false;
  // Fragment is settled apart because it lets '#' through, which the sets below all encode.
  if (set == EncodeSet::Fragment) return byte == ' ' || byte == '"' || byte == '<' || byte == '>' || byte == '`';
  if (byte == ' ' || byte == '"' || byte == '#' || byte == '<' || byte == '>') return true;
  switch (set) {
    case EncodeSet::Query: return false;
    case EncodeSet::SpecialQuery: return byte == '\'';
    case EncodeSet::Path: return byte == '?' || byte == '^' || byte == '`' || byte == '{' || byte == '}';
    case EncodeSet::Userinfo:
      return byte == '?' || byte == '^' || byte == '`' || byte == '{' || byte == '}' || byte == '/' || byte == ':' ||
             byte == ';' || byte == '=' || byte == '@' || byte == '[' || byte == '\\' || byte == ']' || byte == '|';
    default: return false;
  }
}

}  // namespace

void percent_encode(char byte, EncodeSet set, std::string& out) {
  auto b = static_cast<unsigned char>(byte);
  if (!in_set(b, set)) {
    out.push_back(byte);
    return;
  }
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kDigits[b >> 4]);
  out.push_back(kDigits[b & 0x0F]);
}

std::string percent_encode(std::string_view bytes, EncodeSet set) {
  std::string out;
  out.reserve(bytes.size());
  for (char byte : bytes) percent_encode(byte, set, out);
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // i + 2 must still lie inside the text: "%41" gives "A", while "%4" stays. Decoded bytes are
    // not looked at again, so "%2541" gives "%41".
    if (text[i] == '%' && i + 2 < text.size() && common::hex_digit(text[i + 1]) >= 0 && common::hex_digit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(common::hex_digit(text[i + 1]) * 16 + common::hex_digit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace api
