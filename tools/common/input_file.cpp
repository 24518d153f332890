/*
 * Reads a file or standard input to its end into one string, 64 KiB at a time, and returns faults
 * as text.
 */
#include "common/input_file.hpp"

#include <cerrno>
#include <cstdio>

#include "input_file/input_file.hpp"
#include "os_error/os_error.hpp"

namespace tools {

std::expected<std::string, std::string> read_input(const std::string& path) {
  // Stays empty for standard input, which is therefore not closed on return.
  input_file::File owned;
  std::FILE* file = stdin;
  if (path != "-") {
    auto opened = input_file::open(path);
    if (!opened) return std::unexpected(opened.error());
    owned = std::move(opened->file);
    file = owned.get();
  }
  std::string text;
  char buffer[64 * 1024];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, file)) text.append(buffer, n);
  // fread gives 0 at the end and on a fault alike; only ferror tells them apart.
  if (std::ferror(file)) return std::unexpected(os_error::text(errno));
  return text;
}

}  // namespace tools
