/*
 * Checks bundle ids and shortens them, including ids that would not pass the check.
 */
#include "bundle/bundle_id.hpp"

#include <algorithm>

namespace bundle {

bool is_bundle_id(std::string_view id) {
  return id.size() == 64 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::string short_id(std::string_view id) {
  // UTF-8 continuation bytes look like 10xxxxxx; cutting before one would split a character.
  auto starts_character = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; };
  if (id.size() == 12 || (id.size() > 12 && starts_character(id[12]))) return std::string(id.substr(0, 12));
  return std::string(id);
}

}  // namespace bundle
