#pragma once
// Reading whole files, with the operating system's error text on failure. Every path is opened
// through the regular-file opener: a FIFO or device at the name is refused, never waited on.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace common {

// Links followed; what is opened must be a regular file (open_regular).
std::expected<std::string, std::string> read_whole(const std::filesystem::path& path);
// A file of the host's own folders, a link at its name refused (open_own).
std::expected<std::string, std::string> read_own(const std::filesystem::path& path);
// read_own, but nothing when nothing is at the name.
std::expected<std::optional<std::string>, std::string> read_own_if_present(const std::filesystem::path& path);
// Reads from the current position of an opened descriptor to its end; the descriptor stays open.
std::expected<std::string, std::string> read_whole(int fd);

}  // namespace common
