/*
 * Replaces an AppImage without writing into the old file: the new bytes go to a temporary file
 * beside it, and a single rename swaps them in, so a failure before the rename leaves the old
 * AppImage as it was. replace_appimage checks neither the path nor the bytes; its caller does that
 * first with the other two functions.
 */
#include "update/appimage.hpp"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

#include "common/atomic_file.hpp"
#include "common/os_error.hpp"

namespace update {
namespace {

using common::os_error;

std::expected<void, std::string> fill(int fd, std::span<const std::uint8_t> bytes, mode_t mode) {
  if (auto written = common::write_all_synced(fd, bytes); !written) return written;
  if (::fchmod(fd, mode) != 0) return std::unexpected(os_error(errno));
  return {};
}

}  // namespace

std::optional<std::filesystem::path> appimage_path(const char* value) {
  if (!value || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

bool is_appimage(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 12 && bytes[0] == 0x7F && bytes[1] == 'E' && bytes[2] == 'L' && bytes[3] == 'F' &&
         bytes[8] == 0x41 && bytes[9] == 0x49 && bytes[10] == 0x02;
}

std::expected<void, std::string> replace_appimage(const std::filesystem::path& appimage,
                                                  std::span<const std::uint8_t> bytes) {
  struct stat old {};
  if (::stat(appimage.c_str(), &old) != 0) return std::unexpected(os_error(errno));
  auto name = appimage.filename();
  if (name.empty()) return std::unexpected(std::string("it has no file name"));
  // Same folder, so the rename stays within one file system: "/a/X" is built as "/a/.X.update".
  auto temporary = appimage.parent_path() / ("." + name.string() + ".update");

  ::unlink(temporary.c_str());  // left by an earlier attempt; whatever stays makes create_new fail
  auto fd = common::create_new(temporary, 0700);
  if (!fd) return std::unexpected(fd.error());

  auto filled = fill(*fd, bytes, old.st_mode & 07777);
  // The close runs even after a failed fill, but its error counts only when there is no earlier
  // one to report.
  if (::close(*fd) != 0 && filled) filled = std::unexpected(os_error(errno));
  if (filled && ::rename(temporary.c_str(), appimage.c_str()) != 0) filled = std::unexpected(os_error(errno));
  if (!filled) ::unlink(temporary.c_str());
  return filled;
}

}  // namespace update
