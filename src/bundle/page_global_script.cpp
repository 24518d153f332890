#include "bundle/page_global_script.hpp"

#include <algorithm>

namespace bundle {

std::string page_global_script(std::string_view page_global_json) {
  std::string script = "<script>window.__PELLUCOR_DESKTOP__ = ";
  script.reserve(script.size() + page_global_json.size() + 16);
  for (char c : page_global_json) {
    if (c == '<') {
      script += "\\u003c";
    } else {
      script += c;
    }
  }
  script += ";</script>";
  return script;
}

std::vector<std::uint8_t> insert_after_head(std::vector<std::uint8_t> page, std::string_view script) {
  std::string lowered(page.begin(), page.end());
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  auto head = lowered.find("<head");
  if (head == std::string::npos) return page;
  auto close = lowered.find('>', head);
  if (close == std::string::npos) return page;
  page.insert(page.begin() + static_cast<std::ptrdiff_t>(close + 1), script.begin(), script.end());
  return page;
}

}  // namespace bundle
