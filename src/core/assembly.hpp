#pragma once

#include <vector>
#include <string>

namespace core {

// Builds the application and runs its event loop for the rest of the process.
[[noreturn]] void run(std::vector<std::string> args);

}  // namespace core
