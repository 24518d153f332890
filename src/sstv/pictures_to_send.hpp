#pragma once
// Pictures that wait to be sent: the one the page prepared (kept in the send folder) and the
// one the user picked on the computer (copied into the picked folder). Each folder holds only
// the latest.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace sstv {

// A picked file may be at most this large.
inline constexpr std::uintmax_t kPhotoLimit = 64u << 20;

// Stores the page's Base64 PNG as "picture-{ms}.png" in the send folder and answers its
// address. The bytes are kept as they are.
std::expected<std::string, std::string> keep_picture(const std::filesystem::path& root, std::string_view png_base64);

// Copies the picture file at `path` into the picked folder as "picked-{ms}.{extension}" and
// answers its address. Only a regular file of at most 64 MiB whose first bytes are a picture
// of its extension's kind is copied; a pipe, device or folder is refused without waiting on it.
std::expected<std::string, std::string> take_photo(const std::filesystem::path& root, const std::string& path);

}  // namespace sstv
