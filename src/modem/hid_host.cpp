/*
 * Opens hidraw nodes for writing and sends four-byte output reports through them, turning failures
 * into text a user can act on. A successful open hands back a Hidraw that owns the descriptor,
 * which write uses until the destructor closes it. A failed open carries its kind and cause, which
 * message combines with the device's label.
 */
#include "modem/hid_host.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "common/os_error.hpp"
#include "modem/cm108.hpp"

namespace modem {
namespace {

using common::os_error;

constexpr const char* kUdevAdvice =
    "Linux lets only root use it until a udev rule allows it. The .deb and .rpm packages put the rule in place, so after "
    "installing one unplug the interface and plug it back in. For the AppImage, the user guide's \"CM108 on Linux\" "
    "section has the rule and the two commands that put it in place.";

}  // namespace

std::string OpenError::message(const HidDevice& device) const {
  const std::string label = cm108::label(device);
  if (kind == Kind::Failed) return fmt::format("could not open {} to key the transmitter: {}", label, detail);
  return fmt::format("this computer does not let Pellucor use {} to key the transmitter ({}). {}", label, detail, kUdevAdvice);
}

std::expected<std::unique_ptr<HidOutput>, OpenError> SystemHid::open(const HidDevice& device) {
  const int fd = ::open(device.path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd >= 0) return std::make_unique<Hidraw>(fd);
  // Taken at once, since the formatting below could change errno.
  const int code = errno;
  // Both codes mean a lack of permission, and Denied is the kind whose message adds the udev
  // advice; a missing node (ENOENT) ends up as Failed.
  if (code == EACCES || code == EPERM) return std::unexpected(OpenError{OpenError::Kind::Denied, fmt::format("{} is root's alone", device.path)});
  return std::unexpected(OpenError{OpenError::Kind::Failed, fmt::format("{}: {}", device.path, os_error(code))});
}

std::expected<std::vector<HidDevice>, std::string> SystemHid::list() { return os::linux::hid::list(roots_); }

Hidraw::~Hidraw() { ::close(fd_); }

std::expected<void, std::string> Hidraw::write(const std::array<std::uint8_t, 4>& report) {
  // The report number goes first, so a four-byte report becomes a write of five.
  const std::uint8_t bytes[5] = {0x00, report[0], report[1], report[2], report[3]};
  const ssize_t n = ::write(fd_, bytes, sizeof bytes);
  if (n < 0) return std::unexpected(os_error(errno));
  if (n != static_cast<ssize_t>(sizeof bytes)) return std::unexpected(fmt::format("wrote {} of {} bytes", n, sizeof bytes));
  return {};
}

}  // namespace modem
