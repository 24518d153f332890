#pragma once
// The script that sets window.__PELLUCOR_DESKTOP__, placed right after a page's opening head tag.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bundle {

// "<script>window.__PELLUCOR_DESKTOP__ = {json};</script>" with every "<" of the JSON written
// as "\u003c", so no text in it can close the script.
std::string page_global_script(std::string_view page_global_json);

// The page with `script` inserted after the first ">" that follows the first "<head" (ASCII
// letters compared without case). Unchanged when there is no "<head" or no ">" after it.
std::vector<std::uint8_t> insert_after_head(std::vector<std::uint8_t> page, std::string_view script);

}  // namespace bundle
