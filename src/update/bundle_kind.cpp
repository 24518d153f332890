#include "update/bundle_kind.hpp"

#include <array>
#include <string>
#include <system_error>

#include "common/files.hpp"

namespace update {
namespace {

constexpr std::array<std::string_view, 6> kKinds = {"deb", "rpm", "appimage", "msi", "nsis", "app"};

std::string_view known(std::string_view text) {
  for (auto kind : kKinds) {
    if (kind == text) return kind;
  }
  return "unknown";
}

}  // namespace

std::string_view kind_beside(const std::filesystem::path& program) {
  // The package's own file, one short word: a link at its name, a FIFO or device there, or a
  // longer file names no kind, and none is waited on.
  auto text = common::read_own(program.parent_path().parent_path() / kPackageKindFile, kMaxPackageKindBytes);
  if (!text) return "unknown";
  return known(std::string_view(*text).substr(0, text->find('\n')));
}

std::string_view bundle_kind() {
  constexpr std::string_view configured = PELLUCOR_PACKAGE_KIND;
  if (known(configured) != "unknown") return known(configured);
  // Read once: the installed package does not change kind while the program runs.
  static const std::string_view marked = [] {
    std::error_code ec;
    auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string_view("unknown") : kind_beside(program);
  }();
  return marked;
}

}  // namespace update
