#pragma once
// The user's own music, pictures and downloads folders, as the desktop names them in the XDG
// user-dirs file ($XDG_CONFIG_HOME/user-dirs.dirs, else ~/.config/user-dirs.dirs). Read afresh
// each time.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace shell {

// The most the user-dirs file may hold: a few hundred bytes as the desktop writes it, and room
// for many hand-written lines.
inline constexpr std::size_t kMaxUserDirsBytes = 64 * 1024;

enum class UserFolder { Music, Pictures, Downloads };

// The folder's path, or why there is none: "{key} is not set in {file}" (also when there is no
// file), or "failed to read {file}: {cause}" when the file is a FIFO, device or folder ("it is
// not a regular file") or longer than kMaxUserDirsBytes.
std::expected<std::filesystem::path, std::string> user_folder(UserFolder folder);

}  // namespace shell
