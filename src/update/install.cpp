#include "update/install.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "common/atomic_file.hpp"
#include "common/os_error.hpp"
#include "update/appimage.hpp"

extern char** environ;

namespace update {

namespace {

std::expected<void, std::string> run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (int error = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ); error != 0) {
    return std::unexpected(fmt::format("could not start {}: {}", args[0], common::os_error(error)));
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return std::unexpected(fmt::format("could not wait for {}: {}", args[0], common::os_error(errno)));
    }
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status)) return std::unexpected(fmt::format("{} ended with status {}", args[1], WEXITSTATUS(status)));
  return std::unexpected(fmt::format("{} was stopped by signal {}", args[1], WTERMSIG(status)));
}

// The package tool needs a file: the installer goes next to the held copy, privately.
std::expected<std::filesystem::path, std::string> package_file(std::span<const std::uint8_t> bytes,
                                                               const std::filesystem::path& folder, std::string_view kind) {
  auto path = folder / fmt::format("installer.{}", kind);
  if (auto written = common::write_atomic(path, bytes); !written) return std::unexpected(written.error());
  return path;
}

}  // namespace

std::expected<void, std::string> install(std::string_view kind, std::span<const std::uint8_t> bytes,
                                         const std::filesystem::path& scratch_folder) {
  if (kind == "appimage") {
    auto appimage = appimage_path(std::getenv("APPIMAGE"));
    if (!appimage) return std::unexpected(std::string("this AppImage did not say where its file is"));
    if (!is_appimage(bytes)) return std::unexpected(std::string("the download is not an AppImage"));
    return replace_appimage(*appimage, bytes);
  }
  if (kind == "deb" || kind == "rpm") {
    auto file = package_file(bytes, scratch_folder, kind);
    if (!file) return std::unexpected(file.error());
    auto result = kind == "deb" ? run({"pkexec", "dpkg", "-i", file->string()}) : run({"pkexec", "rpm", "-U", file->string()});
    std::error_code ignored;
    std::filesystem::remove(*file, ignored);
    return result;
  }
  return std::unexpected(fmt::format("a build of kind \"{}\" cannot install updates", kind));
}

}  // namespace update
