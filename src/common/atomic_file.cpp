/*
 * Writes files so that success is reported only after the data was synced, and errors come back as
 * text. The atomic form combines the smaller steps: it fills a fresh part file beside the target,
 * syncs and closes it, then renames it over the target.
 */
#include "common/atomic_file.hpp"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

#include "common/os_error.hpp"

namespace common {
namespace {

// Takes over `fd` and closes it whatever happens. A write error wins over a close error, as it
// came first and is the cause worth reporting.
std::expected<void, std::string> fill_and_close(int fd, std::span<const std::uint8_t> bytes) {
  auto written = write_all_synced(fd, bytes);
  if (::close(fd) != 0 && written) return std::unexpected(os_error(errno));
  return written;
}

}  // namespace

// write() may take fewer bytes than offered: if it takes 4 of 10, the loop goes on with the
// remaining 6. An interrupted call is repeated. The descriptor stays open for the caller to close.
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

// Truncates an existing file in place, so a failure midway leaves neither the old content nor all
// of the new; write_atomic avoids that.
std::expected<void, std::string> write_synced(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(os_error(errno));
  return fill_and_close(fd, bytes);
}

std::expected<void, std::string> write_synced(const std::filesystem::path& path, std::string_view bytes) {
  return write_synced(path, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// O_EXCL makes an existing name an error, even a dangling symbolic link, so the descriptor is
// always for a file created by this call.
std::expected<int, std::string> create_new(const std::filesystem::path& path, ::mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    const int error = errno;
    std::string text = os_error(error);
    // Building the text may change errno; it is put back so that a caller can still test for a
    // case such as EEXIST.
    errno = error;
    return std::unexpected(std::move(text));
  }
  return fd;
}

// Clears a part file left by an interrupted run, which would otherwise make each later create_new
// fail. Having none to remove is the normal case.
std::expected<int, std::string> create_part(const std::filesystem::path& path, ::mode_t mode) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(os_error(errno));
  return create_new(path, mode);
}

std::expected<void, std::string> write_new_synced(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                                  ::mode_t mode) {
  auto fd = create_new(path, mode);
  if (!fd) return std::unexpected(fd.error());
  return fill_and_close(*fd, bytes);
}

// Appends to the whole name and keeps the extension: "state.json" becomes "state.json.part".
// Staying in the same folder keeps the later rename within one directory.
std::filesystem::path part_path(const std::filesystem::path& path) {
  std::filesystem::path part = path;
  part += ".part";
  return part;
}

// The order matters: the rename comes only after a successful sync and close, so the target name
// is never given to half-written content. On any failure the old target is left as it was.
std::expected<void, std::string> write_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  auto part = part_path(path);
  auto fd = create_part(part);
  if (!fd) return std::unexpected(fd.error());
  // A part file that did not take the name is of no use to anyone: a full disk keeps no half.
  auto written = fill_and_close(*fd, bytes);
  if (written && std::rename(part.c_str(), path.c_str()) != 0) written = std::unexpected(os_error(errno));
  if (!written) ::unlink(part.c_str());
  return written;
}

std::expected<void, std::string> write_atomic(const std::filesystem::path& path, std::string_view bytes) {
  return write_atomic(path, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace common
