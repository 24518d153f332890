#pragma once
// UTF-8 checks for text that leaves the engine: JSON answers must be valid UTF-8.

#include <string>
#include <string_view>

namespace db {

bool utf8_valid(std::string_view bytes);

// Each maximal invalid sequence becomes U+FFFD, as WHATWG's decoder does.
std::string utf8_lossy(std::string_view bytes);

}  // namespace db
