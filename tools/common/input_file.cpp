#include "common/input_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "os_error/os_error.hpp"

namespace tools {
namespace {


}  // namespace

std::expected<InputFile, std::string> open_input(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error::text(errno));
  struct stat status {};
  if (::fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
    int code = S_ISDIR(status.st_mode) ? EISDIR : errno;
    ::close(fd);
    return std::unexpected(os_error::text(code));
  }
  InputFile file(::fdopen(fd, "rb"));
  if (!file) {
    int code = errno;
    ::close(fd);
    return std::unexpected(os_error::text(code));
  }
  return file;
}

std::expected<std::string, std::string> read_input(const std::string& path) {
  InputFile owned;
  std::FILE* file = stdin;
  if (path != "-") {
    auto opened = open_input(path);
    if (!opened) return std::unexpected(opened.error());
    owned = std::move(*opened);
    file = owned.get();
  }
  std::string text;
  char buffer[64 * 1024];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, file)) text.append(buffer, n);
  if (std::ferror(file)) return std::unexpected(os_error::text(errno));
  return text;
}

}  // namespace tools
