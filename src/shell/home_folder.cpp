/*
 * Looks up the user's home folder afresh on each call.
 */
#include "shell/home_folder.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace shell {

std::optional<std::string> home_folder() {
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home);
  struct passwd entry{};
  struct passwd* found = nullptr;
  char buffer[4096];
  // pw_dir points into `buffer`, so it is copied out; a missing entry returns 0 with `found` null.
  if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir) return std::string(found->pw_dir);
  return std::nullopt;
}

}  // namespace shell
