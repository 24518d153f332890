/*
 * Joins the system's text for an error code with its number.
 */
#include "common/os_error.hpp"

#include <cstring>

#include <fmt/format.h>

namespace common {

std::string os_error(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

}  // namespace common
