#pragma once

#include <string>

#include "os_error/os_error.hpp"

namespace common {

// The host's spelling of the one operating-system error text.
inline std::string os_error(int code) { return os_error::text(code); }

}  // namespace common
