#pragma once
// Runs an installer for the kind of package this program came as.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace update {

// An AppImage replaces the running file (APPIMAGE); a .deb or .rpm goes to the system's package
// tool behind pkexec, which asks for the password. Fails with the reason.
std::expected<void, std::string> install(std::string_view kind, std::span<const std::uint8_t> bytes,
                                         const std::filesystem::path& scratch_folder);

}  // namespace update
