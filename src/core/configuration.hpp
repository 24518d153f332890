#pragma once

#include "shell/config.hpp"

namespace core {

// The generated application configuration: identity, updater settings, package information,
// the default window icon, the global interface scripts, the permission tables and the
// provider over the built-in web bundle. Reads no file and no environment variable.
shell::Config build_configuration();

}  // namespace core
