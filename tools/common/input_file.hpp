#pragma once
// Files named on a tool's command line, opened for reading with their faults as texts: a
// folder is refused at once rather than failing on its first read.

#include <cstdio>
#include <expected>
#include <memory>
#include <string>

namespace tools {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using InputFile = std::unique_ptr<std::FILE, FileCloser>;

// Errors as the system's text with its number, "No such file or directory (os error 2)", as the
// WAV reader gives them.
std::expected<InputFile, std::string> open_input(const std::string& path);

// The whole file, or standard input for "-".
std::expected<std::string, std::string> read_input(const std::string& path);

}  // namespace tools
