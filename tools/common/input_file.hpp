#pragma once
// Files named on a tool's command line, read whole with their faults as texts.

#include <expected>
#include <string>

namespace tools {

// The whole file, or standard input for "-". Errors as the system's text with its number, "No
// such file or directory (os error 2)", as the WAV reader gives them; a folder is refused.
std::expected<std::string, std::string> read_input(const std::string& path);

}  // namespace tools
