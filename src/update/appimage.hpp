#pragma once
// The running AppImage: where it is, whether bytes are one, and putting a new one in its place.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace update {

// The AppImage's path from the value of APPIMAGE; an empty or relative value counts as unset,
// since the file it names would depend on the folder the program happens to run in.
std::optional<std::filesystem::path> appimage_path(const char* value);

// An ELF file with the type-2 AppImage mark "AI\x02" at byte 8.
bool is_appimage(std::span<const std::uint8_t> bytes);

// Writes `bytes` to ".{name}.update" beside the AppImage (created exclusively, 0700), syncs it,
// gives it the old file's permission bits and renames it over the AppImage. Fails with the
// failed step's text; the temporary file does not stay behind.
std::expected<void, std::string> replace_appimage(const std::filesystem::path& appimage,
                                                  std::span<const std::uint8_t> bytes);

}  // namespace update
