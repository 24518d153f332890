#pragma once
// Every record file of the host is replaced the same way: written in full under its name plus
// ".part", synced to disk, then renamed over the old file, so a reader sees the old or the new
// content and never a torn one. Part files are always new files of this process's own making.

#include <sys/types.h>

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

// Opens `path` for writing as a new file (O_CREAT|O_EXCL|O_NOFOLLOW): whatever is already at
// that name, a symbolic link included, makes it fail rather than be written through. Answers
// the descriptor, or the operating system's error text alone, with errno still the open's
// (EEXIST: the name is taken).
std::expected<int, std::string> create_new(const std::filesystem::path& path, ::mode_t mode);

// create_new after unlinking whatever is at `path`: a part file left by an interrupted write
// must not block the next one, and unlink removes a symbolic link itself, never its target.
// What cannot be unlinked (a folder) fails with the reason.
std::expected<int, std::string> create_part(const std::filesystem::path& path, ::mode_t mode = 0666);

// create_new, then all bytes written and synced, then closed. Fails with the operating
// system's error text alone.
std::expected<void, std::string> write_new_synced(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                                  ::mode_t mode);

// `path` plus ".part".
std::filesystem::path part_path(const std::filesystem::path& path);

// All bytes to part_path(path), made as create_part makes it and synced, then renamed over
// `path`. Fails with the failed step's operating-system text, the ".part" file removed.
std::expected<void, std::string> write_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
std::expected<void, std::string> write_atomic(const std::filesystem::path& path, std::string_view bytes);

}  // namespace common
