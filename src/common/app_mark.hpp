#pragma once
// The application's mark: a round disc in the brand's colour on a clear background. The window
// icon and the package's icons are drawn from this one function, so they always agree.

#include <cstdint>
#include <vector>

namespace common {

// `size` x `size` pixels, four bytes each (red, green, blue, alpha), rows from the top.
std::vector<std::uint8_t> app_mark_rgba(unsigned size);

}  // namespace common
