#pragma once
// Room on the disk for a download or an import: what the data folder's file system has free
// for the user, less a margin the host leaves for its databases, its journal and the rest of
// the desktop, so that a region never fills the disk they write to.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace regions {

// Left free by every download and import: room for the databases and the desktop to go on writing for a
// long while. (ext4 keeps another 5 % for root on top, which this free space already leaves out.)
inline constexpr std::uint64_t kFreeMargin = 1ull << 30;  // 1 GiB

// Bytes a user may still write on the file system of `folder` (statvfs: f_bavail × f_frsize).
using FreeSpace = std::function<common::Result<std::uint64_t>(const std::filesystem::path& folder)>;
common::Result<std::uint64_t> free_space(const std::filesystem::path& folder);

class DiskRoom {
 public:
  // `work` names what writes ("download", "import") in the refusal.
  DiskRoom(std::string_view work, std::filesystem::path folder, std::uint64_t margin, FreeSpace measure)
      : work_(work), folder_(std::move(folder)), margin_(margin), measure_(std::move(measure)) {}

  // Whether writing `bytes` (0 when unknown) may start: measures the disk now.
  common::Result<void> fits(std::uint64_t bytes);

  // Whether `bytes` more can be written with the margin still free: the disk is measured again
  // when what was measured before would not hold them, and after every kMeasureEvery bytes, as
  // others write to it too. Fails with "{work} failed: the disk of {folder} would have less
  // than {margin} bytes free".
  common::Result<void> take(std::uint64_t bytes);

  // Measured afresh on every take after this much was written.
  static constexpr std::uint64_t kMeasureEvery = 16ull << 20;

 private:
  common::Result<void> measure();
  std::unexpected<std::string> refused() const;

  std::string work_;
  std::filesystem::path folder_;
  std::uint64_t margin_;
  FreeSpace measure_;
  bool measured_ = false;
  std::uint64_t room_ = 0;     // as measured, less what was taken since
  std::uint64_t written_ = 0;  // taken since the last measure
};

}  // namespace regions
