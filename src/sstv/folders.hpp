#pragma once
// The five SSTV folders under the data folder and the one kind of address the page reaches
// their files by: "sstv://localhost/{address name}/{file name}". Names and addresses that
// break a rule give nothing; each caller words that itself.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sstv {

enum class Folder { Pictures, Live, Send, Picked, Export };

struct FolderNames {
  Folder folder;
  std::string_view directory;  // under the data folder
  std::string_view address;    // in "sstv://localhost/{address}/..."
};

// In their fixed order.
inline constexpr std::array<FolderNames, 5> kFolders = {{
    {Folder::Pictures, "sstv", "pictures"},
    {Folder::Live, "sstv-live", "live"},
    {Folder::Send, "sstv-send", "send"},
    {Folder::Picked, "sstv-picked", "picked"},
    {Folder::Export, "sstv-export", "export"},
}};

inline constexpr std::string_view kAddressStart = "sstv://localhost";

struct Folders {
  static std::filesystem::path folder(const std::filesystem::path& root, Folder folder);
  // The file `name` in the folder; nothing for "", ".", ".." or a name holding '/', '\', ':'
  // or NUL.
  static std::optional<std::filesystem::path> path(const std::filesystem::path& root, Folder folder,
                                                   std::string_view name);
  // The file an address names, with or without "sstv://localhost" in front; its escapes are
  // decoded once. Nothing for a malformed escape, a name that is not UTF-8, an unknown folder
  // (case matters) or a name `path` refuses.
  static std::optional<std::filesystem::path> resolve(const std::filesystem::path& root, std::string_view address);
  // The address of a file directly inside one of the folders; nothing for any other path.
  static std::optional<std::string> url_of(const std::filesystem::path& root, const std::filesystem::path& path);
};

// "sstv://localhost/{folder's address name}/{name}", the name as it is.
std::string address_of(Folder folder, std::string_view name);

}  // namespace sstv
