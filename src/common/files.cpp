#include "common/files.hpp"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "common/os_error.hpp"

namespace common {

std::expected<std::string, std::string> read_whole(int fd) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

std::expected<std::string, std::string> read_whole(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error(errno));
  auto bytes = read_whole(fd);
  ::close(fd);
  return bytes;
}

}  // namespace common
