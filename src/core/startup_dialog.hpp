#pragma once

#include <string>

namespace core {

// The modal "Pellucor could not start" dialog with the failing step's message; returns when
// the user closes it or a termination signal comes (at once when one came before).
void show_startup_error(const std::string& message);

}  // namespace core
