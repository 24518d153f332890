#pragma once
// The process's one notification centre, made at the first notification that reaches the
// service and kept until the process ends.

#include <optional>
#include <string>

#include "common/result.hpp"

namespace shell {
class App;
}

namespace notify {

// Posts one notification through the process's centre, making the centre first when there is
// none yet. Blocks on the bus.
common::Result<void> show(shell::App& app, const std::string& title, const std::string& body, std::optional<std::string> data);

}  // namespace notify
