#pragma once
// Copies of SSTV files into the user's own folders, which never overwrite: a name already in
// use gets " (2)", " (3)", ... before its extension.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "shell/user_folders.hpp"

namespace sstv {

// Copies `source` (contents and permission bits) into `folder`, made when missing, as the
// cleaned `name` with `extension`; answers the copy's path. Fails with "Could not save: {}".
std::expected<std::string, std::string> copy_into(const std::filesystem::path& source,
                                                  const std::filesystem::path& folder, std::string_view name,
                                                  std::string_view extension);

// The user folder a save goes to: the music folder's "Pellucor SSTV", or the pictures folder's
// album (a cleaned name, "Pellucor SSTV" when nothing is left of it).
using UserFolderLookup = std::expected<std::filesystem::path, std::string> (*)(shell::UserFolder);

// A recording into the music folder; the address must name a file of the SSTV folders.
std::expected<std::string, std::string> save_recording(const std::filesystem::path& root, std::string_view address,
                                                       std::string_view name, UserFolderLookup lookup);
// A picture into an album of the pictures folder, always with the extension "png".
std::expected<std::string, std::string> save_to_photos(const std::filesystem::path& root, std::string_view address,
                                                       std::string_view album, std::string_view name,
                                                       UserFolderLookup lookup);

}  // namespace sstv
