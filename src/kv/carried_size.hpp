#pragma once
// What the stored pairs take as JSON text: in the page global of a served HTML page, which the
// store's ceiling counts, and in kv_all's answer.

#include <cstdint>
#include <string_view>

namespace kv {

// The length of `text` between the quotes of a JSON string as nlohmann::json writes it
// (characters past ASCII as they are; ", \ and the short control escapes as two characters,
// other control characters as six), with every "<" as the six characters "\u003c" when
// `lt_escaped`, as the element inserted into HTML pages writes it. `text` is UTF-8.
std::uint64_t json_string_size(std::string_view text, bool lt_escaped);

// The bytes a pair takes in the page global's `state` as a served HTML page writes it: key and
// value as JSON strings with their quotes, "<" escaped, a colon and a comma.
inline std::uint64_t carried_size(std::string_view key, std::string_view value) {
  return json_string_size(key, true) + json_string_size(value, true) + 6;
}

}  // namespace kv
