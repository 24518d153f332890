#include "common/files.hpp"

#include <cerrno>

#include <unistd.h>

#include "common/os_error.hpp"
#include "common/regular_file.hpp"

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
  auto file = open_regular(path);
  if (!file) return std::unexpected(std::move(file.error()));
  return read_whole(file->fd.get());
}

std::expected<std::string, std::string> read_own(const std::filesystem::path& path) {
  auto file = open_own(path);
  if (!file) return std::unexpected(std::move(file.error()));
  return read_whole(file->fd.get());
}

std::expected<std::optional<std::string>, std::string> read_own_if_present(const std::filesystem::path& path) {
  errno = 0;  // a refusal after a successful open leaves errno alone
  auto file = open_own(path);
  if (!file) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(std::move(file.error()));
  }
  auto bytes = read_whole(file->fd.get());
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return std::optional<std::string>(std::move(*bytes));
}

}  // namespace common
