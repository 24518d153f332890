#pragma once
// The platform sub-commands of `os_invoke`, chosen by name.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "runtime/runtime.hpp"

namespace shell {
class App;
}

namespace os::linux {

using Answer = runtime::Task<common::Result<nlohmann::ordered_json>>;

// One sub-command: the page's `args` (any JSON value) in, its answer out.
using SubCommand = Answer (*)(shell::App& app, nlohmann::json args);

// The sub-command of that name (compared byte for byte), or "this platform has no command
// called {name}".
Answer invoke(shell::App& app, std::string name, nlohmann::json args);

}  // namespace os::linux
