#pragma once

#include <string_view>

#include "shell/config.hpp"

namespace core {

// The generated application configuration: identity, updater settings, package information,
// the default window icon, the global interface scripts, the permission tables and the
// provider over the built-in web bundle. Reads no file and no environment variable.
// `updater_key`: Base64 of the minisign public-key file updates and bundles are checked
// against; empty, nothing is trusted.
shell::Config build_configuration(std::string_view updater_key = {});

}  // namespace core
