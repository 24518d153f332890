#pragma once
// Reading whole files, with the operating system's error text on failure. Every path is opened
// through the regular-file opener: a FIFO or device at the name is refused, never waited on.
// Each reader takes the most bytes it may bring: a longer file fails with "it is larger than
// {most} bytes" after no more than one byte past that was read.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

namespace common {

// No bound but memory: for files whose size was checked before, or that the host wrote itself.
inline constexpr std::size_t kAnySize = std::numeric_limits<std::size_t>::max();

// Links followed; what is opened must be a regular file (open_regular).
std::expected<std::string, std::string> read_whole(const std::filesystem::path& path, std::size_t most = kAnySize);
// read_whole, but nothing when nothing is at the name (a link to nothing included).
std::expected<std::optional<std::string>, std::string> read_whole_if_present(const std::filesystem::path& path,
                                                                             std::size_t most = kAnySize);
// A file of the host's own folders, a link at its name refused (open_own).
std::expected<std::string, std::string> read_own(const std::filesystem::path& path, std::size_t most = kAnySize);
// read_own, but nothing when nothing is at the name.
std::expected<std::optional<std::string>, std::string> read_own_if_present(const std::filesystem::path& path,
                                                                           std::size_t most = kAnySize);
// Reads from the current position of an opened descriptor to its end; the descriptor stays open.
std::expected<std::string, std::string> read_whole(int fd, std::size_t most = kAnySize);

}  // namespace common
