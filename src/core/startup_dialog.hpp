#pragma once

#include <string>

namespace core {

// The modal "Pellucor could not start" dialog with the failing step's message; returns when
// the user closes it.
void show_startup_error(const std::string& message);

}  // namespace core
