#pragma once
// Every record file of the host is replaced the same way: written in full under its name plus
// ".part", synced to disk, then renamed over the old file, so a reader sees the old or the new
// content and never a torn one.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace common {

// Writes all bytes to an open file and syncs its data and metadata; the file stays open. Fails
// with the operating system's error text alone.
std::expected<void, std::string> write_all_synced(int fd, std::span<const std::uint8_t> bytes);

// Creates or truncates `path` (mode 0666 before the umask), writes all bytes, syncs data and
// metadata, closes. Fails with the operating system's error text alone.
std::expected<void, std::string> write_synced(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
std::expected<void, std::string> write_synced(const std::filesystem::path& path, std::string_view bytes);

// `path` plus ".part".
std::filesystem::path part_path(const std::filesystem::path& path);

// write_synced to part_path(path), then rename over `path`. Fails with the failed step's
// operating-system text; a failed write may leave the ".part" file for the owner's next sweep.
std::expected<void, std::string> write_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
std::expected<void, std::string> write_atomic(const std::filesystem::path& path, std::string_view bytes);

}  // namespace common
