/*
 * Carries one file from its creation to its final name. fd_ and exists_ record what is still to be
 * cleaned up: discard(), which the destructor also runs, closes an open descriptor and unlinks a
 * file not yet moved. create() must succeed before the first write. A successful move leaves the
 * descriptor open, so a writer that needs to hear of a close error calls close() first.
 */
#include "regions/part_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "common/atomic_file.hpp"
#include "common/os_error.hpp"
#include "regions/name.hpp"

namespace regions {

bool is_part_file_name(std::string_view name) {
  constexpr std::string_view kEnding = ".part";
  if (!name.ends_with(kEnding)) return false;
  const std::string_view file_name = name.substr(0, name.size() - kEnding.size());
  // The name counts only if region_name gives it back unchanged: "a b.pmtiles.part" does not, as
  // its file name would become "a_b.pmtiles".
  auto made = region_name(file_name);
  return made && made->file_name == file_name;
}

common::Result<void> PartFile::create() {
  auto fd = common::create_part(path_);
  if (!fd) return std::unexpected(fmt::format("failed to create {}: {}", path_.string(), fd.error()));
  // Set only on success, so discard() never unlinks what this object did not make.
  fd_ = *fd;
  exists_ = true;
  return {};
}

common::Result<void> PartFile::set_mode(::mode_t mode) {
  if (::fchmod(fd_, mode) != 0) return failed_write(errno);
  return {};
}

common::Result<void> PartFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed_write(errno);
    // A write may take fewer bytes than asked; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

common::Result<void> PartFile::close() {
  // Forgotten before the close, so the destructor cannot close the same number again. Linux frees
  // the descriptor even on EINTR, hence no retry.
  int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return failed_write(errno);
  return {};
}

common::Result<void> PartFile::move_to(const std::filesystem::path& destination) {
  exists_ = false;
  if (std::rename(path_.c_str(), destination.c_str()) != 0) {
    return std::unexpected(fmt::format("failed to move {} into place: {}", path_.string(), common::os_error(errno)));
  }
  return {};
}

common::Result<void> PartFile::move_to_new(const std::filesystem::path& destination) {
  int error = 0;
  if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) != 0) {
    error = errno;
    // A file system without that flag: a hard link does not replace either.
    if (error == EINVAL || error == ENOSYS) error = ::link(path_.c_str(), destination.c_str()) == 0 ? 0 : errno;
    if (error != 0) {
      // The cause is already kept in error, as the calls in discard() may overwrite errno.
      discard();
      if (error == EEXIST) return std::unexpected(std::string("exists"));
      return std::unexpected(
          fmt::format("failed to move {} into place: {}", path_.string(), common::os_error(error)));
    }
    ::unlink(path_.c_str());
  }
  exists_ = false;
  return {};
}

void PartFile::discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (exists_) ::unlink(path_.c_str());
  exists_ = false;
}

std::unexpected<std::string> PartFile::failed_write(int error) const {
  return std::unexpected(fmt::format("failed to write {}: {}", path_.string(), common::os_error(error)));
}

}  // namespace regions
