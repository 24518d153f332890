/*
 * Prepares the script element for a page and finds the byte offset where it is inserted.
 */
#include "bundle/page_global_script.hpp"

#include <algorithm>

namespace bundle {

std::string page_global_script(std::string_view page_global_json) {
  std::string script = "<script>window.__PELLUCOR_DESKTOP__ = ";
  // The closing text takes 10 of the 16 spare bytes and an escaped "<" adds 5, so one fits without
  // growing.
  script.reserve(script.size() + page_global_json.size() + 16);
  for (char c : page_global_json) {
    // In JSON "<" can occur only inside strings, where the escape reads back as the same
    // character.
    if (c == '<') {
      script += "\\u003c";
    } else {
      script += c;
    }
  }
  script += ";</script>";
  return script;
}

std::optional<std::size_t> after_head(std::span<const std::uint8_t> page) {
  static constexpr std::string_view kHead = "<head";
  auto lower = [](std::uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<std::uint8_t>(c - 'A' + 'a') : c; };
  auto head = std::search(page.begin(), page.end(), kHead.begin(), kHead.end(),
                          [&](std::uint8_t c, char h) { return lower(c) == static_cast<std::uint8_t>(h); });
  if (head == page.end()) return std::nullopt;
  auto close = std::find(head, page.end(), '>');
  if (close == page.end()) return std::nullopt;
  // For a page starting "<head>" the ">" is at 5 and the result is 6; it equals the page size when
  // nothing follows.
  return static_cast<std::size_t>(close - page.begin()) + 1;
}

}  // namespace bundle
