/*
 * Turns starting at sign-in on and off by writing or removing one desktop entry in the user's
 * autostart folder. The file itself is the whole state: nothing is cached, so a change made
 * outside the program shows in the next query. The application name is taken when the application
 * is built and forms the file name, so the other methods must not run before that. Page commands
 * and host code go through the same methods.
 */
#include "shell/facilities/start_at_sign_in.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "common/atomic_file.hpp"
#include "common/os_error.hpp"
#include "common/utf8.hpp"
#include "fatal/fatal.hpp"
#include "shell/app.hpp"
#include "shell/facilities/facilities.hpp"
#include "shell/home_folder.hpp"

namespace shell {

namespace {

namespace fs = std::filesystem;

// Inside an AppImage, /proc/self/exe lies in a temporary mount that is gone after the program
// ends, so the path of the image file is preferred. If the link cannot be read, the path is empty.
fs::path program() {
  const char* appimage = std::getenv("APPIMAGE");
  if (appimage && common::is_utf8(appimage)) return appimage;
  std::error_code error;
  return fs::read_symlink("/proc/self/exe", error);
}

}  // namespace

void StartAtSignIn::on_build(App& app) { app_name_ = app.config().package.name; }

std::expected<fs::path, std::string> StartAtSignIn::entry_file() const {
  auto home = home_folder();
  if (!home) return std::unexpected(std::string("could not find the home folder of this user"));
  // With home /home/u and the name Demo this is /home/u/.config/autostart/Demo.desktop.
  return fs::path(*home) / ".config/autostart" / (app_name_ + ".desktop");
}

std::expected<bool, std::string> StartAtSignIn::is_enabled() const {
  auto file = entry_file();
  if (!file) return std::unexpected(file.error());
  std::error_code error;
  // The overload with an error code does not throw; a check that fails reads as not enabled.
  return fs::exists(*file, error);
}

std::expected<void, std::string> StartAtSignIn::enable() const {
  auto file = entry_file();
  if (!file) return std::unexpected(file.error());
  // The same quoted line as the program's own entry, so that any program path starts.
  auto exec = exec_line_(program());
  if (!exec) return std::unexpected(exec.error());
  // A folder that already exists is fine. Only the last level is made, so a missing .config fails
  // here with the system's reason.
  if (::mkdir(file->parent_path().c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(common::os_error(errno));
  std::string text = fmt::format(
      "[Desktop Entry]\nType=Application\nVersion=1.0\nName={0}\nComment={0}startup script\n{1}\nStartupNotify=false\n"
      "Terminal=false",
      app_name_, *exec);
  return common::write_synced(*file, text);
}

std::expected<void, std::string> StartAtSignIn::disable() const {
  auto file = entry_file();
  if (!file) return std::unexpected(file.error());
  // An entry that is already gone counts as success, so disabling twice is harmless.
  if (::unlink(file->c_str()) != 0 && errno != ENOENT) return std::unexpected(common::os_error(errno));
  return {};
}

bool StartAtSignIn::handle(App&, FacilityCall& call) {
  std::expected<void, std::string> done;
  if (call.command == "is_enabled") {
    auto on = is_enabled();
    if (on) call.reply.resolve(*on);
    else call.reply.reject(on.error());
    return true;
  }
  // Both changes share the reply below: null on success, the reason on failure.
  if (call.command == "enable") done = enable();
  else if (call.command == "disable") done = disable();
  else return false;
  if (done) call.reply.resolve(nullptr);
  else call.reply.reject(done.error());
  return true;
}

StartAtSignIn& start_at_sign_in(const App& app) {
  auto* facility = dynamic_cast<StartAtSignIn*>(app.facility("autostart"));
  if (!facility) fatal::end("the start-at-sign-in facility is not registered");
  return *facility;
}

}  // namespace shell
