#pragma once
// The script that sets window.__PELLUCOR_DESKTOP__, placed right after a page's opening head tag.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace bundle {

// "<script>window.__PELLUCOR_DESKTOP__ = {json};</script>" with every "<" of the JSON written
// as "\u003c", so no text in it can close the script.
std::string page_global_script(std::string_view page_global_json);

// Where the script goes: right after the first ">" that follows the first "<head" (ASCII letters
// compared without case). Nothing when there is no "<head" or no ">" after it.
std::optional<std::size_t> after_head(std::span<const std::uint8_t> page);

}  // namespace bundle
