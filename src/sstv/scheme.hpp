#pragma once
// The "sstv" URI scheme: the page's way to the files of the five SSTV folders, and to nothing
// else on disk.

#include <filesystem>
#include <string_view>

#include "shell/scheme.hpp"

namespace sstv {

// Answers one request. `root` is the data folder of the SSTV manager, none before it exists
// (503). A file of the folders comes whole, as the opened file it is read from in pieces (never
// held whole), with its type, "*" for every origin and no caching (200); anything else is 404.
// Method and request headers play no part.
shell::SchemeResponse serve(const std::filesystem::path* root, const shell::SchemeRequest& request);

// The content type of a file name by its extension (ASCII case ignored).
std::string_view content_type(std::string_view file_name);

}  // namespace sstv
