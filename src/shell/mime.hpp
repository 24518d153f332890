#pragma once

#include <string_view>

namespace shell {

// The MIME type of a served file by its extension (compared without case), so that ES
// modules, workers, fonts and WebAssembly load; "application/octet-stream" when unknown.
std::string_view mime_for_path(std::string_view path);

}  // namespace shell
