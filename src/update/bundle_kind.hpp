#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace update {

// Where a package says what kind it is, relative to the folder above the program's own
// (/usr/bin/pellucor reads /usr/share/pellucor-desktop/package-kind). One build makes a .deb and
// an .rpm; the packaging step writes this file into each (packaging/mark_package_kind.cmake).
inline constexpr std::string_view kPackageKindFile = "share/pellucor-desktop/package-kind";

// The largest package-kind file taken: the longest kind and a line end, with room to spare.
inline constexpr std::size_t kMaxPackageKindBytes = 64;

// The package kind this program was made into: "deb", "rpm", "appimage", "msi", "nsis", "app",
// or "unknown" for a build that was not packaged. A build configured with PELLUCOR_PACKAGE_KIND
// is of that kind; otherwise the package's file beside the program says it.
std::string_view bundle_kind();

// The kind that the first line of the package file beside `program` names, or "unknown" when
// there is no such file, it names no kind, it is longer than kMaxPackageKindBytes, or it is no
// regular file (a link at its name included).
std::string_view kind_beside(const std::filesystem::path& program);

}  // namespace update
