#pragma once
// A file opened for reading, with its faults as the system's texts: a folder is refused at once
// rather than failing on its first read.

#include <sys/stat.h>

#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace input_file {

struct Closer {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, Closer>;

struct Opened {
  File file;
  struct stat status;  // what the open file is: a regular file (with its size) or a pipe, say
};

// Errors with the number, "No such file or directory (os error 2)".
std::expected<Opened, std::string> open(const std::filesystem::path& path);

}  // namespace input_file
