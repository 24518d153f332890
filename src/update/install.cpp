/*
 * Installs an update by package kind. An AppImage is replaced directly by this process, while a
 * deb or rpm goes through a temporary folder to the system's tool, started by the environment's
 * run function. Success yields the path to start again, failure a text. run_program starts a
 * command and turns its exit into such a result.
 */
#include "update/install.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "common/atomic_file.hpp"
#include "common/os_error.hpp"
#include "update/appimage.hpp"

// POSIX leaves this declaration to the program; run_program passes it on so the child gets the
// same environment.
extern char** environ;

namespace update {
namespace {

using common::os_error;

// A folder made for one package file: created new (mkdtemp, mode 0700), so no other user can
// put anything there or swap the file between its write and the install. Removed with its file.
class PrivateFolder {
 public:
  static common::Result<PrivateFolder> make(const std::filesystem::path& scratch) {
    std::string pattern = (scratch / "pellucor-update-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so pattern holds the real folder name
    // afterwards.
    if (!::mkdtemp(pattern.data())) return std::unexpected(os_error(errno));
    return PrivateFolder(pattern);
  }
  // Emptying the source's path leaves one owner, so the folder is not removed when the moved-from
  // object dies.
  PrivateFolder(PrivateFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  PrivateFolder& operator=(PrivateFolder&&) = delete;
  ~PrivateFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit PrivateFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// The folder lives until this function returns, on failure too. The run function must therefore be
// done with the file when it returns, as the package is deleted right after.
common::Result<std::filesystem::path> install_package(const Environment& environment, std::string_view kind,
                                                      std::span<const std::uint8_t> bytes) {
  auto folder = PrivateFolder::make(environment.scratch);
  if (!folder) return std::unexpected(fmt::format("could not make a folder for the package: {}", folder.error()));
  auto file = folder->path() / fmt::format("pellucor.{}", kind);
  // A new file in the new folder: this process's own, never one that was already there.
  if (auto written = common::write_new_synced(file, bytes, 0600); !written) {
    return std::unexpected(fmt::format("could not write the package: {}", written.error()));
  }
  auto ran = kind == "deb" ? environment.run({"pkexec", "dpkg", "-i", file.string()})
                           : environment.run({"pkexec", "rpm", "-U", file.string()});
  if (!ran) return std::unexpected(ran.error());
  return environment.program;
}

}  // namespace

common::Result<std::filesystem::path> install(const Environment& environment, std::span<const std::uint8_t> bytes) {
  const std::string& kind = environment.package_kind;
  if (kind == "appimage") {
    if (!environment.appimage) return std::unexpected(std::string("this AppImage did not say where its file is"));
    // Checked before the replacement, so a wrong download leaves the running file as it was.
    if (!is_appimage(bytes)) return std::unexpected(std::string("the download is not an AppImage"));
    if (auto replaced = replace_appimage(*environment.appimage, bytes); !replaced) {
      return std::unexpected(fmt::format("the AppImage at {} could not be replaced: {}", environment.appimage->string(),
                                         replaced.error()));
    }
    return *environment.appimage;
  }
  if (kind == "deb" || kind == "rpm") return install_package(environment, kind, bytes);
  return std::unexpected(fmt::format("a build of kind \"{}\" cannot install updates", kind));
}

// args must hold at least the program name, since args[0] is read unconditionally.
common::Result<void> run_program(const std::vector<std::string>& args) {
  // posix_spawnp wants pointers to mutable characters and a closing null; the copy supplies them
  // and must outlive the call.
  std::vector<std::string> owned = args;
  std::vector<char*> argv;
  for (auto& arg : owned) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // The error is the return value here, not errno.
  if (int error = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ); error != 0) {
    return std::unexpected(fmt::format("could not start {}: {}", args[0], os_error(error)));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    // A signal that interrupts the wait does not end the child, so the wait is repeated.
    if (errno != EINTR) return std::unexpected(fmt::format("could not wait for {}: {}", args[0], os_error(errno)));
  }
  // pkexec hands on the status of the tool it ran, so the tool is what the text names.
  const std::string& named = args[0] == "pkexec" && args.size() > 1 ? args[1] : args[0];
  // The exit status has meaning only after a normal exit. If pkexec dpkg exits with 1, the text is
  // "dpkg ended with status 1"; without stop reporting requested from waitpid, what remains is
  // death by a signal.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status)) return std::unexpected(fmt::format("{} ended with status {}", named, WEXITSTATUS(status)));
  return std::unexpected(fmt::format("{} was stopped by signal {}", named, WTERMSIG(status)));
}

}  // namespace update
