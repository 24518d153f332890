#pragma once
// Files the host serves, lists or copies out of its own folders are opened here, so that
// something planted in a folder is never followed: a symbolic link is not opened (its target
// may lie anywhere), and a FIFO or device is opened without waiting for a writer and then
// refused, so it can neither leak an outside file nor hold the thread that opened it.

#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <string>

#include "regular_file/regular_file.hpp"

namespace common {

// An opened descriptor, closed when it goes.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  ~OwnedFd();
  OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept;
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;

  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

struct RegularFile {
  OwnedFd fd;  // open as asked (for reading, unless told otherwise), blocking reads and writes
  struct ::stat info {};
};

// The one refusal of a file that is not a regular file, or not one inside its folder.
inline constexpr std::string_view kNotRegular = regular_file::kNotRegular;

// The file `path` names directly inside its parent folder: neither the file nor that folder
// may be a symbolic link, and the file must be a regular file. Fails with kNotRegular or the
// operating system's error text alone (a missing file: "No such file or directory").
std::expected<RegularFile, std::string> open_regular_in_folder(const std::filesystem::path& path);

// A file the host keeps in its own folders: a link at its name is refused (the folders above
// it are taken as they are, so a data folder that is itself a link still works), and it must
// be a regular file. Fails as open_regular_in_folder does, with errno still the open's when
// the open itself failed (ENOENT: nothing is there).
std::expected<RegularFile, std::string> open_own(const std::filesystem::path& path);

// The same for appending, the file made (`mode` before the umask) when nothing is there. A FIFO
// is refused whether or not something reads it.
std::expected<RegularFile, std::string> open_own_for_append(const std::filesystem::path& path, ::mode_t mode = 0666);

// A file the user picked anywhere: links are followed, but what is opened must be a regular
// file, and opening never waits. Fails as open_regular_in_folder does.
std::expected<RegularFile, std::string> open_regular(const std::filesystem::path& path);

}  // namespace common
