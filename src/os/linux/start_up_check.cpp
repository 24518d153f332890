/*
 * Compares the Exec line of the autostart entry with the one wanted for this program and rewrites
 * the entry when they differ. check_autostart_entry returns nothing when there is no entry or the
 * line already matches, otherwise a note on the repair or on what prevented it. setup puts that
 * note in the journal, or on standard error when the local data folder is not known.
 */
#include "os/linux/start_up_check.hpp"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "common/files.hpp"
#include "common/utf8.hpp"
#include "journal/journal.hpp"
#include "shell/app.hpp"
#include "update/held_store.hpp"

namespace os::linux {

namespace {

namespace fs = std::filesystem;

std::string unchecked(std::string_view cause) { return fmt::format("start at sign-in: the entry could not be checked: {}", cause); }

// Only the trimmed key before the first equals sign counts: "Exec = x" matches, "TryExec=x" does
// not.
bool is_exec_line(std::string_view line) {
  auto equals = line.find('=');
  return equals != std::string_view::npos && common::trim_white_space(line.substr(0, equals)) == "Exec";
}

}  // namespace

std::optional<std::string> check_autostart_entry(std::string_view name, const autostart::Surroundings& around) {
  auto place = autostart::here(name, around);
  if (!place) return unchecked(place.error());

  auto text = common::read_whole(place->file);
  if (!text) {
    // No entry: start at sign-in is off, and the check has nothing to do.
    if (std::error_code error; !fs::exists(place->file, error) && !error) return std::nullopt;
    // Also reached when the existence test itself fails, so an entry that cannot be looked up is
    // not taken for a missing one.
    return unchecked(fmt::format("could not read {}: {}", autostart::shown(place->file), text.error()));
  }
  if (!common::is_utf8(*text)) {
    return unchecked(fmt::format("could not read {}: stream did not contain valid UTF-8", autostart::shown(place->file)));
  }

  auto wanted = autostart::exec_line(place->exe);
  if (!wanted) return unchecked(wanted.error());

  // The lines are views into the text and, after the repair, into the wanted line; both must live
  // until the new text is joined.
  std::vector<std::string_view> lines = autostart::lines_of(*text);
  std::string old_line = "no Exec line";
  auto found = std::find_if(lines.begin(), lines.end(), is_exec_line);
  if (found != lines.end()) {
    if (*found == *wanted) return std::nullopt;
    old_line = std::string(*found);
    *found = *wanted;
  } else {
    lines.push_back(*wanted);
  }
  std::string repaired;
  for (auto line : lines) {
    repaired += line;
    repaired += '\n';
  }
  if (auto written = autostart::write(place->file, repaired); !written) return unchecked(written.error());
  return fmt::format("start at sign-in: the entry did not start this program ({}); it now starts {}", old_line,
                     autostart::shown(place->exe));
}

void setup(shell::App& app) {
  auto note = check_autostart_entry(app.config().package.name, autostart::Surroundings::of_this_process());
  if (!note) return;
  auto data = app.app_local_data_dir();
  if (!data) {
    std::fprintf(stderr, "%s\n", note->c_str());
    return;
  }
  journal::Journal(*data / update::kHeldFolder).note(*note);
}

}  // namespace os::linux
