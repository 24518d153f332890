/*
 * Weighs writes against the free space of a folder's disk, less a margin. A caller asks fits once
 * before it starts, then take before each write, which counts down the last measurement.
 */
#include "regions/disk_room.hpp"

#include <sys/statvfs.h>

#include <cerrno>

#include <fmt/format.h>

#include "common/os_error.hpp"

namespace regions {

common::Result<std::uint64_t> free_space(const std::filesystem::path& folder) {
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0) {
    return std::unexpected(fmt::format("failed to read the free space of {}: {}", folder.string(), common::os_error(errno)));
  }
  return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

common::Result<void> DiskRoom::measure() {
  auto free = measure_(folder_);
  if (!free) return std::unexpected(free.error());
  // Both are unsigned: a disk already below the margin must give 0, not wrap round to a huge room.
  room_ = *free > margin_ ? *free - margin_ : 0;
  written_ = 0;
  measured_ = true;
  return {};
}

std::unexpected<std::string> DiskRoom::refused() const {
  return std::unexpected(
      fmt::format("{} failed: the disk of {} would have less than {} bytes free", work_, folder_.string(), margin_));
}

common::Result<void> DiskRoom::fits(std::uint64_t bytes) {
  if (auto measured = measure(); !measured) return measured;
  if (bytes > room_) return refused();
  return {};
}

common::Result<void> DiskRoom::take(std::uint64_t bytes) {
  // With 1 MiB pieces, sixteen takes pass on one measurement; the seventeenth would make 17 MiB,
  // over the 16, and measures again first.
  if (!measured_ || bytes > room_ || written_ + bytes > kMeasureEvery) {
    if (auto measured = measure(); !measured) return measured;
  }
  if (bytes > room_) return refused();
  room_ -= bytes;
  written_ += bytes;
  return {};
}

}  // namespace regions
