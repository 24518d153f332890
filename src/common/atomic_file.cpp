#include "common/atomic_file.hpp"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

#include "common/os_error.hpp"

namespace common {

std::expected<void, std::string> write_all_synced(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  if (::fsync(fd) != 0) return std::unexpected(os_error(errno));
  return {};
}

std::expected<void, std::string> write_synced(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(os_error(errno));
  auto written = write_all_synced(fd, bytes);
  if (::close(fd) != 0 && written) return std::unexpected(os_error(errno));
  return written;
}

std::expected<void, std::string> write_synced(const std::filesystem::path& path, std::string_view bytes) {
  return write_synced(path, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::filesystem::path part_path(const std::filesystem::path& path) {
  std::filesystem::path part = path;
  part += ".part";
  return part;
}

std::expected<void, std::string> write_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  auto part = part_path(path);
  if (auto written = write_synced(part, bytes); !written) return written;
  if (std::rename(part.c_str(), path.c_str()) != 0) return std::unexpected(os_error(errno));
  return {};
}

std::expected<void, std::string> write_atomic(const std::filesystem::path& path, std::string_view bytes) {
  return write_atomic(path, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace common
