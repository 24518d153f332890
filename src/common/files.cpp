#include "common/files.hpp"

#include <cerrno>

#include <unistd.h>

#include <fmt/format.h>

#include "common/os_error.hpp"
#include "common/regular_file.hpp"

namespace common {
namespace {

using Opener = std::expected<RegularFile, std::string> (*)(const std::filesystem::path&);

std::expected<std::string, std::string> read_opened(Opener open, const std::filesystem::path& path, std::size_t most) {
  auto file = open(path);
  if (!file) return std::unexpected(std::move(file.error()));
  return read_whole(file->fd.get(), most);
}

std::expected<std::optional<std::string>, std::string> read_if_present(Opener open, const std::filesystem::path& path,
                                                                       std::size_t most) {
  errno = 0;  // a refusal after a successful open leaves errno alone
  auto file = open(path);
  if (!file) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(std::move(file.error()));
  }
  auto bytes = read_whole(file->fd.get(), most);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return std::optional<std::string>(std::move(*bytes));
}

}  // namespace

std::expected<std::string, std::string> read_whole(int fd, std::size_t most) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    // One byte past the bound tells a file of exactly `most` bytes from a longer one.
    const std::size_t wanted = most - bytes.size() < sizeof buffer ? most - bytes.size() + 1 : sizeof buffer;
    ssize_t n = ::read(fd, buffer, wanted);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    if (n == 0) return bytes;
    if (static_cast<std::size_t>(n) > most - bytes.size()) {
      return std::unexpected(fmt::format("it is larger than {} bytes", most));
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

std::expected<std::string, std::string> read_whole(const std::filesystem::path& path, std::size_t most) {
  return read_opened(open_regular, path, most);
}

std::expected<std::optional<std::string>, std::string> read_whole_if_present(const std::filesystem::path& path,
                                                                             std::size_t most) {
  return read_if_present(open_regular, path, most);
}

std::expected<std::string, std::string> read_own(const std::filesystem::path& path, std::size_t most) {
  return read_opened(open_own, path, most);
}

std::expected<std::optional<std::string>, std::string> read_own_if_present(const std::filesystem::path& path,
                                                                           std::size_t most) {
  return read_if_present(open_own, path, most);
}

}  // namespace common
