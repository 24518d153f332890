#pragma once

#include <filesystem>
#include <string_view>

#include "shell/scheme.hpp"

namespace shell {

// Serves a file of the data folder's "basemaps" folder for asset://localhost/{absolute path,
// percent-encoded}. The path is checked after resolving it for real (no "..", no symbolic link
// out of the folder); byte ranges are answered with 206 because map readers fetch ranges.
SchemeResponse serve_scoped_file(const std::filesystem::path& allowed_folder, const SchemeRequest& request);

}  // namespace shell
