#pragma once
// The file a page's download is kept in: the name the page suggested reduced to a plain file
// name, and a file of that name made in the Downloads folder without replacing anything there.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace external {

// Longest kept name in bytes, before " (n)" and the part suffix: well below the 255 bytes a
// file name may have.
inline constexpr std::size_t kMaxDownloadNameBytes = 200;
// Longest extension (from the last dot) that a name cut to length keeps.
inline constexpr std::size_t kMaxKeptExtensionBytes = 32;
// " (1)" to " (999)": the numbered names tried after the plain one.
inline constexpr int kMaxDownloadNumber = 999;
// What a download is written to until it is complete, beside its final name.
inline constexpr std::string_view kPartSuffix = ".part";
// The name of a download whose suggested name leaves nothing.
inline constexpr std::string_view kUnnamedDownload = "download";

// The last path part of `suggested`, as valid UTF-8 without control or direction-changing
// characters, leading dots and spaces or trailing dots and spaces, cut to
// kMaxDownloadNameBytes without ever making a new extension; kUnnamedDownload when nothing
// is left.
std::string plain_file_name(std::string_view suggested);

// `name` with " (n)" before its extension ("a.txt", 2 -> "a (2).txt"); `name` itself for 0.
std::string numbered_name(std::string_view name, int number);

struct ReservedDownload {
  std::filesystem::path file;  // made empty, so no one else takes the name
  std::filesystem::path part;  // does not exist yet
};

// The first of `name`, "name (1)" … "name (kMaxDownloadNumber)" that does not exist in
// `folder`, nor as a part file, is created there empty and exclusively.
std::expected<ReservedDownload, std::string> reserve_download(const std::filesystem::path& folder,
                                                              std::string_view name);

}  // namespace external
