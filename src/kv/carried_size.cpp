/*
 * Counts escapes in one pass without building the text: `a<` gives 2 + 5 = 7 when `lt_escaped`,
 * otherwise 2.
 */
#include "kv/carried_size.hpp"

namespace kv {

std::uint64_t json_string_size(std::string_view text, bool lt_escaped) {
  std::uint64_t size = text.size();
  for (unsigned char c : text) {
    if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') {
      size += 1;
    } else if (c < 0x20 || (c == '<' && lt_escaped)) {
      size += 5;
    }
  }
  return size;
}

}  // namespace kv
