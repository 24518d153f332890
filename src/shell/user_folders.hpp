#pragma once
// The user's own music, pictures and downloads folders, as the desktop names them in the XDG
// user-dirs file ($XDG_CONFIG_HOME/user-dirs.dirs, else ~/.config/user-dirs.dirs). Read afresh
// each time.

#include <expected>
#include <filesystem>
#include <string>

namespace shell {

enum class UserFolder { Music, Pictures, Downloads };

// The folder's path, or why there is none.
std::expected<std::filesystem::path, std::string> user_folder(UserFolder folder);

}  // namespace shell
