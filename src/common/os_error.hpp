#pragma once

#include <string>

namespace common {

// An operating-system error as every message of the host shows it: the system's description,
// then the number, "No such file or directory (os error 2)".
std::string os_error(int code);

}  // namespace common
