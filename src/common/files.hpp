#pragma once
// Reading whole files, with the operating system's error text on failure.

#include <expected>
#include <filesystem>
#include <string>

namespace common {

std::expected<std::string, std::string> read_whole(const std::filesystem::path& path);
// Reads from the current position of an opened descriptor to its end; the descriptor stays open.
std::expected<std::string, std::string> read_whole(int fd);

}  // namespace common
