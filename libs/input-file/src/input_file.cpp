/*
 * Checks the path through its open descriptor, then hands that to a stream which owns it; until
 * then a failure closes it by hand.
 */
#include "input_file/input_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "os_error/os_error.hpp"

namespace input_file {

std::expected<Opened, std::string> open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error::text(errno));
  // Zeroed, so a failed fstat cannot pass for a folder and errno is reported.
  struct stat status {};
  if (::fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
    int code = S_ISDIR(status.st_mode) ? EISDIR : errno;
    ::close(fd);
    return std::unexpected(os_error::text(code));
  }
  File file(::fdopen(fd, "rb"));
  if (!file) {
    int code = errno;
    ::close(fd);
    return std::unexpected(os_error::text(code));
  }
  return Opened{std::move(file), status};
}

}  // namespace input_file
