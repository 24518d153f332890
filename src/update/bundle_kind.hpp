#pragma once

#include <string_view>

namespace update {

// The package kind this program was made into: "deb", "rpm", "appimage", "msi", "nsis", "app",
// or "unknown" for a build that was not packaged. The packaging step marks the program by
// configuring its build with PELLUCOR_PACKAGE_KIND (see src/update/CMakeLists.txt).
std::string_view bundle_kind();

}  // namespace update
