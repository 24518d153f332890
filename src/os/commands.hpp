#pragma once
// Body of `os_invoke`, the page's way to the platform's sub-commands.

#include <string>

#include <nlohmann/json.hpp>

#include "os/linux/invoke.hpp"

namespace os {

inline linux::Answer os_invoke(shell::App& app, std::string name, nlohmann::json args) {
  return linux::invoke(app, std::move(name), std::move(args));
}

}  // namespace os
