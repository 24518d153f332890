#pragma once
// The program's own start-at-sign-in entry: an XDG autostart desktop entry that starts this
// program with "--autostart" when the user signs in.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace os::linux::autostart {

// What the entry's place depends on, read from the process; a test gives its own.
struct Surroundings {
  std::optional<std::string> xdg_config_home;
  std::optional<std::string> home;
  std::optional<std::string> appimage;
  std::string_view package_kind;
  std::optional<std::filesystem::path> running_program;

  static Surroundings of_this_process();
};

struct EntryPlace {
  std::filesystem::path file;  // <autostart folder>/<name>.desktop
  std::string name;
  std::filesystem::path exe;  // the program the entry starts
};

// The argument that marks a start at sign-in.
inline constexpr std::string_view kLaunchArgument = "--autostart";
inline constexpr std::string_view kIconName = "pellucor-desktop";

common::Result<EntryPlace> here(std::string_view name, const Surroundings& around = Surroundings::of_this_process());

// `Exec="<program, quoted and escaped>" --autostart`; fails for a path that is not UTF-8 or
// holds a line break.
common::Result<std::string> exec_line(const std::filesystem::path& program);

// Replaces `file` by a rename from "<name>.desktop.new", making its folder first.
common::Result<void> write(const std::filesystem::path& file, std::string_view contents);

// True for a "key=value" line with that key (exact, trimmed) and value (trimmed, ASCII letters
// in either case).
bool is_set(std::string_view line, std::string_view key, std::string_view value);

// The nine lines of the program's own entry, each ending in LF.
std::string own_entry(std::string_view name, std::string_view exec_line);

// The lines of an entry's text: split at LF, a CR before the LF dropped, no empty line after a
// final LF.
std::vector<std::string_view> lines_of(std::string_view text);

// A path as messages show it: its bytes, invalid UTF-8 replaced.
std::string shown(const std::filesystem::path& path);

}  // namespace os::linux::autostart
