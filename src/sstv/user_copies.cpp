#include "sstv/user_copies.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "common/atomic_file.hpp"
#include "common/os_error.hpp"
#include "common/regular_file.hpp"
#include "common/utf8.hpp"
#include "sstv/folders.hpp"
#include "sstv/names.hpp"

namespace sstv {
namespace {

constexpr std::string_view kOurFolder = "Pellucor SSTV";

std::string not_saved(std::string_view why) { return fmt::format("Could not save: {}", why); }

// Copies what is left to read of `from` into `to`; answers the system's error text.
std::expected<void, std::string> copy_bytes(int from, int to) {
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(common::os_error(errno));
    if (n == 0) return {};
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(to, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return std::unexpected(common::os_error(errno));
      done += w;
    }
  }
}

}  // namespace

std::expected<std::string, std::string> copy_into(const std::filesystem::path& source,
                                                  const std::filesystem::path& folder, std::string_view name,
                                                  std::string_view extension) {
  // Only a regular file of its SSTV folder: a link planted there may point anywhere.
  auto from = common::open_regular_in_folder(source);
  if (!from) return std::unexpected(not_saved(from.error()));
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(not_saved(common::os_error(error.value())));
  const std::string base = safe_name(name, "SSTV");
  // Each name is taken only as a new file, so whatever is there, a dangling link included,
  // is never written through and the next number is tried.
  auto target = folder / fmt::format("{}.{}", base, extension);
  auto to = common::create_new(target, from->info.st_mode & 07777);
  for (unsigned n = 2; !to && errno == EEXIST; ++n) {
    target = folder / fmt::format("{} ({}).{}", base, n, extension);
    to = common::create_new(target, from->info.st_mode & 07777);
  }
  if (!to) return std::unexpected(not_saved(to.error()));
  common::OwnedFd out(*to);
  auto copied = copy_bytes(from->fd.get(), out.get());
  // The creation mode went through the umask; the copy keeps the source's bits.
  if (copied && ::fchmod(out.get(), from->info.st_mode & 07777) != 0) copied = std::unexpected(common::os_error(errno));
  if (!copied) {
    ::unlink(target.c_str());
    return std::unexpected(not_saved(copied.error()));
  }
  return common::lossy_utf8(target.string());
}

std::expected<std::string, std::string> save_recording(const std::filesystem::path& root, std::string_view address,
                                                       std::string_view name, UserFolderLookup lookup) {
  const auto file = Folders::resolve(root, address);
  if (!file) return std::unexpected(not_saved("no such recording"));
  auto music = lookup(shell::UserFolder::Music);
  if (!music) return std::unexpected(not_saved(fmt::format("this computer has no Music folder ({})", music.error())));
  return copy_into(*file, *music / kOurFolder, name, "wav");
}

std::expected<std::string, std::string> save_to_photos(const std::filesystem::path& root, std::string_view address,
                                                       std::string_view album, std::string_view name,
                                                       UserFolderLookup lookup) {
  const auto file = Folders::resolve(root, address);
  if (!file) return std::unexpected(not_saved("no such picture"));
  auto pictures = lookup(shell::UserFolder::Pictures);
  if (!pictures)
    return std::unexpected(not_saved(fmt::format("this computer has no Pictures folder ({})", pictures.error())));
  return copy_into(*file, *pictures / safe_name(album, kOurFolder), name, "png");
}

}  // namespace sstv
