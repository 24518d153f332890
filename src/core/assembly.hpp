#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace core {

// The application with every facility, the setup hook, the dispatcher and the bundle's asset
// provider, built but not yet running. A second start of the program ends inside.
std::expected<std::unique_ptr<shell::App>, std::string> assemble(std::vector<std::string> args);

// Builds the application and runs its event loop for the rest of the process.
[[noreturn]] void run(std::vector<std::string> args);

}  // namespace core
