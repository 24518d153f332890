#include "common/part_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/regular_file.hpp"

namespace common {

void remove_part_files(const std::filesystem::path& base, const std::filesystem::path& inside,
                       const std::function<bool(std::string_view name)>& ours) {
  OwnedFd folder(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (const auto& part : inside) {
    if (folder.get() < 0) return;
    folder = OwnedFd(::openat(folder.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  if (folder.get() < 0) return;
  // The listing gets a descriptor of its own; `folder` stays the one the names are taken in.
  DIR* listing = ::fdopendir(::dup(folder.get()));
  if (!listing) return;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || !ours(name)) continue;
    struct stat info {};
    if (::fstatat(folder.get(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
    // Should a link take its place meanwhile, unlinkat removes the link, never what it leads to.
    ::unlinkat(folder.get(), entry->d_name, 0);
  }
  ::closedir(listing);
}

}  // namespace common
