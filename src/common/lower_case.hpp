#pragma once
// Unicode lower case, the same in every locale: names of modes and sound cards come in any
// script.

#include <string>
#include <string_view>

namespace common {

// `text` in lower case; bytes that are not UTF-8 come out as U+FFFD.
std::string lower_case(std::string_view text);

}  // namespace common
