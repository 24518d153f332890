#pragma once

#include "shell/acl.hpp"

namespace core {

// The permission manifests of the facilities, the grant list of the commands the page may call,
// and the one command scope (for opener's open_url).
shell::Authority build_authority();

}  // namespace core
