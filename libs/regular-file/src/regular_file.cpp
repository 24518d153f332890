#include "regular_file/regular_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "os_error/os_error.hpp"

namespace regular_file {

std::expected<Opened, std::string> open_at(int folder, const char* name, int flags, ::mode_t mode) {
  Opened opened{::openat(folder, name, flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode), {}};
  if (opened.fd < 0) {
    // ELOOP is O_NOFOLLOW's answer for a link; ENXIO a FIFO opened for writing with no reader
    // (or a socket, or a device with nothing behind it).
    const int error = errno;
    if (error == ELOOP || error == ENXIO) return std::unexpected(std::string(kNotRegular));
    std::string text = os_error::text(error);
    errno = error;  // a caller tells a missing file from others by it
    return std::unexpected(std::move(text));
  }
  auto fail = [&](std::string why) {
    ::close(opened.fd);
    return std::unexpected(std::move(why));
  };
  if (::fstat(opened.fd, &opened.info) != 0) return fail(os_error::text(errno));
  if (!S_ISREG(opened.info.st_mode)) return fail(std::string(kNotRegular));
  // O_NONBLOCK was only for the open: a regular file then reads and writes as it always does.
  const int status = ::fcntl(opened.fd, F_GETFL);
  if (status < 0 || ::fcntl(opened.fd, F_SETFL, status & ~O_NONBLOCK) != 0) return fail(os_error::text(errno));
  return opened;
}

}  // namespace regular_file
