// The sub-commands on the program's own start-at-sign-in entry. The file work is small and
// done directly in the task.

#include <cerrno>

#include <unistd.h>

#include <fmt/format.h>

#include "common/files.hpp"
#include "common/os_error.hpp"
#include "common/utf8.hpp"
#include "os/linux/autostart.hpp"
#include "os/linux/sub_commands.hpp"
#include "shell/app.hpp"

namespace os::linux {

namespace {

// The first line that matches either test settles it, and an entry with neither key set this way
// counts as on.
bool switched_off(std::string_view entry) {
  for (auto line : autostart::lines_of(entry)) {
    if (autostart::is_set(line, "Hidden", "true") || autostart::is_set(line, "X-GNOME-Autostart-enabled", "false")) return true;
  }
  return false;
}

// The command line is built before anything is written, so a path that exec_line refuses leaves an
// existing entry as it was.
common::Result<void> turn_on(const autostart::EntryPlace& place) {
  auto line = autostart::exec_line(place.exe);
  if (!line) return std::unexpected(line.error());
  return autostart::write(place.file, autostart::own_entry(place.name, *line));
}

// Off means the file is gone, not marked as hidden. ENOENT counts as success, so turning off twice
// gives no error.
common::Result<void> turn_off(const autostart::EntryPlace& place) {
  if (::unlink(place.file.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(fmt::format("could not remove {}: {}", autostart::shown(place.file), common::os_error(errno)));
  }
  return {};
}

}  // namespace

Answer autostart_enabled(shell::App& app, nlohmann::json) {
  auto place = autostart::here(app.config().package.name);
  if (!place) co_return std::unexpected(place.error());
  // A file that gives no text, or text that is not UTF-8, answers false; only a failure to work
  // out the entry's place is an error.
  auto text = common::read_whole(place->file);
  co_return text && common::is_utf8(*text) && !switched_off(*text);
}

Answer autostart_set(shell::App& app, nlohmann::json args) {
  auto enabled = args.is_object() ? args.find("enabled") : args.end();
  // Only a JSON boolean is accepted: 1 or "true" is refused before the entry is touched.
  if (!args.is_object() || enabled == args.end() || !enabled->is_boolean()) {
    co_return std::unexpected(std::string("autostart_set needs enabled: true or false"));
  }
  const bool on = enabled->get<bool>();
  auto place = autostart::here(app.config().package.name);
  if (!place) co_return std::unexpected(place.error());
  auto done = on ? turn_on(*place) : turn_off(*place);
  if (!done) co_return std::unexpected(fmt::format("failed to turn start at sign-in {}: {}", on ? "on" : "off", done.error()));
  // Success carries no value, so the page receives JSON null.
  co_return nullptr;
}

}  // namespace os::linux
