#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"

namespace core {

// The application with every facility, the setup hook, the dispatcher and the bundle's asset
// provider, built but not yet running. A second start of the program ends inside.
// `updater_key` as for build_configuration.
std::expected<std::unique_ptr<shell::App>, std::string> assemble(std::vector<std::string> args,
                                                                 std::string_view updater_key = {});

// Builds the application and runs its event loop for the rest of the process.
[[noreturn]] void run(std::vector<std::string> args, std::string_view updater_key);

}  // namespace core
