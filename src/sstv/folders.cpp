/*
 * Maps between files in the SSTV folders and the addresses the page uses, with kFolders as the one
 * table for both directions. resolve cuts an address into folder and name, decodes the name and
 * hands it to path, which has the last word on what a name may hold. url_of goes the other way and
 * hands its result to address_of, which does not escape the name.
 */
#include "sstv/folders.hpp"

#include <fmt/format.h>

#include "common/hex.hpp"
#include "common/utf8.hpp"

namespace sstv {
namespace {

const FolderNames& names_of(Folder folder) {
  for (const auto& names : kFolders) {
    if (names.folder == folder) return names;
  }
  // Not reached for a named Folder value, since each has an entry in the table.
  return kFolders[0];
}

// Every '%' takes two hexadecimal digits; '+' is itself.
std::optional<std::string> percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Two characters must follow the '%': "%41" passes, "%4" is refused.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = common::hex_digit(text[i + 1]);
    const int low = common::hex_digit(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    // Skips both digits, so a decoded '%' is not decoded again: "%2541" gives "%41".
    i += 2;
  }
  return out;
}

}  // namespace

std::filesystem::path Folders::folder(const std::filesystem::path& root, Folder folder) {
  return root / names_of(folder).directory;
}

std::optional<std::filesystem::path> Folders::path(const std::filesystem::path& root, Folder folder,
                                                   std::string_view name) {
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  // The explicit length 4 keeps the NUL in the set; without it the view would end before it.
  if (name.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos) return std::nullopt;
  return Folders::folder(root, folder) / name;
}

std::optional<std::filesystem::path> Folders::resolve(const std::filesystem::path& root, std::string_view address) {
  if (address.starts_with(kAddressStart)) address.remove_prefix(kAddressStart.size());
  while (address.starts_with('/')) address.remove_prefix(1);
  const auto slash = address.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view folder_name = address.substr(0, slash);
  std::string_view rest = address.substr(slash + 1);
  // The query and fragment are cut before decoding, so an escaped "%3F" stays part of the name as
  // '?'.
  rest = rest.substr(0, rest.find_first_of("?#"));
  auto name = percent_decoded(rest);
  if (!name || !common::is_utf8(*name)) return std::nullopt;
  for (const auto& names : kFolders) {
    if (names.address == folder_name) return path(root, names.folder, *name);
  }
  return std::nullopt;
}

std::optional<std::string> Folders::url_of(const std::filesystem::path& root, const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == ".." || !common::is_utf8(name) || !path.has_parent_path()) {
    return std::nullopt;
  }
  const std::filesystem::path parent = path.parent_path();
  for (const auto& names : kFolders) {
    // Compares the paths as written, without resolving links or "..", so the caller's path must be
    // built from the same root.
    if (folder(root, names.folder) == parent) return address_of(names.folder, name);
  }
  return std::nullopt;
}

std::string address_of(Folder folder, std::string_view name) {
  return fmt::format("{}/{}/{}", kAddressStart, names_of(folder).address, name);
}

}  // namespace sstv
