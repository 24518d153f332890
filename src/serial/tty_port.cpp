/*
 * Opens a terminal device for exclusive use, sets it to raw mode, and moves bytes and control
 * lines through its descriptor. The descriptor never blocks by itself: read and write first go
 * through wait, where poll applies the time limit, and then make a single system call. Failures of
 * these calls become an IoError whose kind tells callers a timeout from a broken port. Each
 * handle, opened or duplicated, has its own descriptor and its own hold_port entry, and its
 * destructor gives up both.
 */
#include "serial/tty_port.hpp"

// termios2 gives any integer baud rate; it cannot be mixed with <termios.h>.
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "common/os_error.hpp"
#include "serial/held_ports.hpp"

namespace serial {
namespace {

using common::os_error;

IoErrorKind kind_of(int code) {
  switch (code) {
    case EAGAIN: return IoErrorKind::WouldBlock;
    case EINTR: return IoErrorKind::Interrupted;
    case EPIPE: return IoErrorKind::BrokenPipe;
    case ETIMEDOUT: return IoErrorKind::TimedOut;
    default: return IoErrorKind::Other;
  }
}

// Raw 8N1, receiver on, modem-status lines ignored, no flow control, `baud` both ways. Hang-up
// on close: when the host dies while keying, the last close drops RTS and DTR and so unkeys.
void make_raw(termios2& t, std::uint32_t baud) {
  t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  // Each field is cleared before its new value is set, as leftover bits would mix with it. The
  // speed code sits in c_cflag twice, for output and, shifted by IBSHIFT, for input.
  t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS | CBAUD | (CBAUD << IBSHIFT));
  // BOTHER makes the kernel take the rate from c_ispeed and c_ospeed as plain numbers, so 250000,
  // which has no B constant, works too.
  t.c_cflag |= CS8 | CREAD | CLOCAL | HUPCL | BOTHER | (BOTHER << IBSHIFT);
  t.c_ispeed = baud;
  t.c_ospeed = baud;
  // With both at 0 a read returns at once with what is there; the waiting is left to poll.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
}

// Drivers may write back the speed they chose in their own code; the rest must stay.
bool applied(const termios2& wanted, const termios2& got) {
  // If BOTHER comes back as B9600 after a request for 9600, the masked flags still match; a change
  // from CS8 to CS7 does not.
  const tcflag_t speed = CBAUD | (CBAUD << IBSHIFT);
  return wanted.c_iflag == got.c_iflag && wanted.c_oflag == got.c_oflag && wanted.c_lflag == got.c_lflag &&
         (wanted.c_cflag & ~speed) == (got.c_cflag & ~speed);
}

std::expected<void, std::string> modem_line(int fd, int line, bool high) {
  // These requests set or clear only the bits given in line, so changing RTS leaves DTR as it was.
  if (::ioctl(fd, high ? TIOCMBIS : TIOCMBIC, &line) != 0) return std::unexpected(os_error(errno));
  return {};
}

}  // namespace

std::expected<std::unique_ptr<TtyPort>, std::string> TtyPort::open(const std::string& path, std::uint32_t baud,
                                                                   const OpenSettings& settings) {
  // O_NONBLOCK keeps the open from waiting for a carrier and later calls from blocking; O_NOCTTY
  // keeps the device from becoming the process's controlling terminal.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error(errno));
  auto fail = [fd](std::string text, bool exclusive) {
    // Undone only on the paths after TIOCEXCL succeeded.
    if (exclusive) ::ioctl(fd, TIOCNXCL);
    ::close(fd);
    return std::unexpected(std::move(text));
  };
  // The lock first: exclusive mode set on a port that another handle holds would be taken
  // away from it when this open gives up.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int code = errno;
    return fail(code == EWOULDBLOCK ? "Unable to acquire exclusive lock on serial port" : os_error(code), false);
  }
  if (::ioctl(fd, TIOCEXCL) != 0) return fail(os_error(errno), false);

  termios2 t{};
  if (::ioctl(fd, TCGETS2, &t) != 0) return fail(os_error(errno), true);
  make_raw(t, baud);
  if (::ioctl(fd, TCSETS2, &t) != 0) return fail(os_error(errno), true);
  termios2 got{};
  // The set request can succeed although the driver left some settings out, so they are read back
  // and compared.
  if (::ioctl(fd, TCGETS2, &got) != 0) return fail(os_error(errno), true);
  if (!applied(t, got)) return fail("Settings did not apply correctly", true);

  (void)modem_line(fd, TIOCM_DTR, settings.dtr);
  return std::unique_ptr<TtyPort>(new TtyPort(fd, settings.timeout, hold_port(path)));
}

TtyPort::~TtyPort() {
  ::ioctl(fd_, TIOCNXCL);
  ::close(fd_);
  // Comes after the close, so the entry lasts as long as the descriptor is open.
  release_port(held_as_);
}

std::expected<void, IoError> TtyPort::wait(short events) const {
  pollfd p{fd_, events, 0};
  const int n = ::poll(&p, 1, static_cast<int>(timeout_.count()));
  // An interrupted poll is not retried here; the caller gets Interrupted and decides.
  if (n < 0) return std::unexpected(IoError{kind_of(errno), os_error(errno)});
  if (n == 0) return std::unexpected(IoError{IoErrorKind::TimedOut, "Operation timed out"});
  // poll reports these conditions without being asked for them. Hang-up is tested first, so
  // together with POLLERR it gives BrokenPipe.
  if (p.revents & (POLLHUP | POLLNVAL)) return std::unexpected(IoError{IoErrorKind::BrokenPipe, "Broken pipe"});
  if (p.revents & POLLERR) return std::unexpected(IoError{IoErrorKind::Other, "I/O error"});
  return {};
}

std::expected<std::size_t, IoError> TtyPort::read(std::span<std::uint8_t> buffer) {
  if (auto ready = wait(POLLIN); !ready) return std::unexpected(ready.error());
  const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
  if (n < 0) return std::unexpected(IoError{kind_of(errno), os_error(errno)});
  return static_cast<std::size_t>(n);
}

std::expected<std::size_t, IoError> TtyPort::write(std::span<const std::uint8_t> bytes) {
  if (auto ready = wait(POLLOUT); !ready) return std::unexpected(ready.error());
  // May take only part: if 1000 of 4096 bytes fit, 1000 is returned and the rest is up to the
  // caller.
  const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
  if (n < 0) return std::unexpected(IoError{kind_of(errno), os_error(errno)});
  return static_cast<std::size_t>(n);
}

std::expected<void, std::string> TtyPort::set_rts(bool high) { return modem_line(fd_, TIOCM_RTS, high); }

std::expected<void, std::string> TtyPort::set_dtr(bool high) { return modem_line(fd_, TIOCM_DTR, high); }

std::expected<std::unique_ptr<DataPort>, std::string> TtyPort::duplicate() const {
  // The new descriptor shares the open file description, and with it the lock and the non-blocking
  // mode, but is closed separately.
  const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(os_error(errno));
  return std::unique_ptr<DataPort>(new TtyPort(fd, timeout_, hold_port(held_as_)));
}

}  // namespace serial
