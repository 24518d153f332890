#pragma once
// The part file a download or an import writes beside the region's name: made new (never
// written through what is at its name), removed on every way out but the move into place.

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "common/result.hpp"

namespace regions {

// Whether `name` is one a download or an import gives its part file: "{file name}.part", the
// file name as region_name makes it.
bool is_part_file_name(std::string_view name);

class PartFile {
 public:
  explicit PartFile(std::filesystem::path path) : path_(std::move(path)) {}
  ~PartFile() { discard(); }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Only its writer's claim on the region name lets it write under this name, so whatever is
  // there was left by a crash or put there by someone else: it goes, and is never written through.
  common::Result<void> create();
  // The permission bits exactly, the umask left out.
  common::Result<void> set_mode(::mode_t mode);
  common::Result<void> write(std::string_view bytes);
  common::Result<void> close();

  // Renames it over `destination`. A failed rename leaves it, for whoever wants to look at it.
  common::Result<void> move_to(const std::filesystem::path& destination);
  // Renames it to `destination` only while nothing is there: "exists" (and it is removed) when
  // something took the name meanwhile.
  common::Result<void> move_to_new(const std::filesystem::path& destination);

  void discard();

 private:
  std::unexpected<std::string> failed_write(int error) const;

  std::filesystem::path path_;
  int fd_ = -1;
  bool exists_ = false;
};

}  // namespace regions
