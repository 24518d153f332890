#pragma once
// The updater settings of the generated application configuration ("plugins.updater").

#include <expected>
#include <string>

#include "shell/config.hpp"

namespace update {

struct UpdaterConfig {
  // Base64 of the minisign public-key file every installer and web bundle is checked against.
  std::string pubkey;
};

// Fails when the section is missing ("{file} has no plugins.updater section") or does not
// parse ("plugins.updater does not parse: {}").
std::expected<UpdaterConfig, std::string> updater_config(const shell::Config& config);

}  // namespace update
