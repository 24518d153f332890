/*
 * Judges a header byte by byte, the name first: a value's fault quotes the name unescaped, so the
 * name must already have passed as a token.
 */
#include "http/header_rules.hpp"

#include <fmt/format.h>

namespace http {

bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) return false;
  }
  return true;
}

std::optional<std::string> header_fault(std::string_view name, std::string_view value) {
  if (!is_token(name)) return fmt::format("invalid header name {:?}", name);
  for (char c : value) {
    // As unsigned, so that bytes of 0x80 and above are not negative and do not fall under 0x20.
    auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t') || byte == 0x7F) return fmt::format("invalid value for header {}", name);
  }
  return std::nullopt;
}

}  // namespace http
