#include "update/bundle_kind.hpp"

#include <array>

namespace update {

std::string_view bundle_kind() {
  constexpr std::string_view marked = PELLUCOR_PACKAGE_KIND;
  constexpr std::array<std::string_view, 6> kinds = {"deb", "rpm", "appimage", "msi", "nsis", "app"};
  for (auto kind : kinds) {
    if (kind == marked) return kind;
  }
  return "unknown";
}

}  // namespace update
