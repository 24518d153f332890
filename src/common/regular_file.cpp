/*
 * Opens files through regular_file::open_at and hands them on in an owner that closes them. The
 * openers differ in their flags and in the folder the name is resolved from; `checked` turns each
 * outcome into the same result type.
 */
#include "common/regular_file.hpp"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "common/os_error.hpp"

namespace common {
namespace {

std::expected<RegularFile, std::string> checked(std::expected<regular_file::Opened, std::string> opened) {
  if (!opened) return std::unexpected(std::move(opened.error()));
  return RegularFile{OwnedFd(opened->fd), opened->info};
}

}  // namespace

OwnedFd::~OwnedFd() {
  if (fd_ >= 0) ::close(fd_);
}

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
  if (this != &other) {
    // Without the self test above, this would close the descriptor that is then kept. release
    // leaves -1 in `other`, so the number is not closed twice.
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

std::expected<RegularFile, std::string> open_regular_in_folder(const std::filesystem::path& path) {
  // A bare file name has an empty parent, which open would refuse as missing.
  const auto parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  // O_PATH suffices, as the folder only serves to resolve a name in. O_NOFOLLOW covers its last
  // part alone; links higher up are followed.
  OwnedFd folder(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) {
    // A link in the folder's place, or something there that is no folder.
    if (errno == ELOOP || errno == ENOTDIR) return std::unexpected(std::string(kNotRegular));
    return std::unexpected(os_error(errno));
  }
  // Resolved from the held folder, so swapping the folder's path after the check changes nothing.
  return checked(regular_file::open_at(folder.get(), path.filename().c_str(), O_RDONLY | O_NOFOLLOW));
}

std::expected<RegularFile, std::string> open_own(const std::filesystem::path& path) {
  return checked(regular_file::open_at(AT_FDCWD, path.c_str(), O_RDONLY | O_NOFOLLOW));
}

std::expected<RegularFile, std::string> open_own_for_append(const std::filesystem::path& path, ::mode_t mode) {
  return checked(regular_file::open_at(AT_FDCWD, path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, mode));
}

std::expected<RegularFile, std::string> open_regular(const std::filesystem::path& path) {
  return checked(regular_file::open_at(AT_FDCWD, path.c_str(), O_RDONLY));
}

}  // namespace common
