#include "common/regular_file.hpp"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "common/os_error.hpp"

namespace common {
namespace {

// O_NONBLOCK only for the open: a FIFO opens without a writer; a regular file then reads as
// it always does.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

std::expected<RegularFile, std::string> checked(int fd) {
  if (fd < 0) {
    // O_NOFOLLOW's answer for a link.
    if (errno == ELOOP) return std::unexpected(std::string(kNotRegular));
    return std::unexpected(os_error(errno));
  }
  RegularFile file{OwnedFd(fd), {}};
  if (::fstat(fd, &file.info) != 0) return std::unexpected(os_error(errno));
  if (!S_ISREG(file.info.st_mode)) return std::unexpected(std::string(kNotRegular));
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(os_error(errno));
  return file;
}

}  // namespace

OwnedFd::~OwnedFd() {
  if (fd_ >= 0) ::close(fd_);
}

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

std::expected<RegularFile, std::string> open_regular_in_folder(const std::filesystem::path& path) {
  const auto parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  OwnedFd folder(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) {
    // A link in the folder's place, or something there that is no folder.
    if (errno == ELOOP || errno == ENOTDIR) return std::unexpected(std::string(kNotRegular));
    return std::unexpected(os_error(errno));
  }
  return checked(::openat(folder.get(), path.filename().c_str(), kReadFlags | O_NOFOLLOW));
}

std::expected<RegularFile, std::string> open_regular(const std::filesystem::path& path) {
  return checked(::open(path.c_str(), kReadFlags));
}

}  // namespace common
