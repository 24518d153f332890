/*
 * Works out, builds and stores the desktop entry that starts the program at sign-in. The place
 * comes from a snapshot of the environment, the program's path becomes a quoted Exec line, that
 * line is set into the entry's text, and the text replaces the file in one step. Two further
 * helpers take existing entry text apart. The functions keep no state between calls.
 */
#include "os/linux/autostart.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "common/atomic_file.hpp"
#include "common/os_error.hpp"
#include "common/utf8.hpp"
#include "update/bundle_kind.hpp"

namespace os::linux::autostart {

namespace {

namespace fs = std::filesystem;

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

// Folds only A to Z, whatever the locale; other bytes must match exactly.
bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

std::string replace_all(std::string_view text, char what, std::string_view with) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == what) out += with;
    else out += c;
  }
  return out;
}

}  // namespace

Surroundings Surroundings::of_this_process() {
  Surroundings around;
  around.xdg_config_home = environment("XDG_CONFIG_HOME");
  around.home = environment("HOME");
  around.appimage = environment("APPIMAGE");
  around.package_kind = update::bundle_kind();
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  // A link that cannot be read is no failure yet: here reports it only if it needs this path.
  if (!error) around.running_program = self;
  return around;
}

std::string shown(const fs::path& path) { return common::lossy_utf8(path.native()); }

common::Result<EntryPlace> here(std::string_view name, const Surroundings& around) {
  fs::path config;
  // An empty or relative value fails this test and falls back to .config under the home folder.
  if (around.xdg_config_home && around.xdg_config_home->starts_with('/')) {
    config = *around.xdg_config_home;
  } else if (around.home) {
    config = fs::path(*around.home) / ".config";
  } else {
    return std::unexpected(std::string("this system does not say where its settings are kept"));
  }
  fs::path exe;
  // Inside an AppImage the running program lives in a mount that is gone at the next sign-in.
  if (around.package_kind == "appimage" && around.appimage && around.appimage->starts_with('/')) {
    exe = *around.appimage;
  } else if (around.running_program) {
    exe = *around.running_program;
  } else {
    return std::unexpected(std::string("this program could not tell where it is"));
  }
  return EntryPlace{config / "autostart" / (std::string(name) + ".desktop"), std::string(name), exe};
}

common::Result<std::string> exec_line(const fs::path& program) {
  const std::string& bytes = program.native();
  // A line break would end the Exec line early and turn the rest of the path into a line of its
  // own.
  if (!common::is_utf8(bytes) || bytes.find_first_of("\n\r") != std::string::npos) {
    return std::unexpected(fmt::format("{} cannot be written in a desktop entry", shown(program)));
  }
  // The Exec key's own quoting, then the escapes every string value gets, then "%%" so that no
  // part of the path reads as a field code.
  std::string quoted = "\"";
  for (char c : bytes) {
    if (c == '"' || c == '$' || c == '\\' || c == '`') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  // The path /opt/a$b% leaves the loop as "/opt/a\$b%" and this step as "/opt/a\\$b%%". A
  // backslash in the path ends as four. The doubling must follow the quoting, or the backslashes
  // that the quoting adds would stay single.
  std::string escaped = replace_all(replace_all(quoted, '\\', "\\\\"), '%', "%%");
  return fmt::format("Exec={} {}", escaped, kLaunchArgument);
}

common::Result<void> write(const fs::path& file, std::string_view contents) {
  auto failed = [&](std::string_view step, const std::string& cause) {
    return std::unexpected(fmt::format("could not {} {}: {}", step, shown(file), cause));
  };
  if (file.has_parent_path()) {
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    if (error) return failed("make the folder for", common::os_error(error.value()));
  }
  fs::path temporary = file;
  // For name.desktop this gives name.desktop.new in the same folder, so the rename stays within
  // one directory and readers find either the old entry or the complete new one.
  temporary.replace_extension("desktop.new");
  if (auto written = common::write_synced(temporary, contents); !written) return failed("write", written.error());
  if (std::rename(temporary.c_str(), file.c_str()) != 0) {
    // The cause is taken before the clean-up, which may change errno.
    std::string cause = common::os_error(errno);
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return failed("put in place", cause);
  }
  return {};
}

// Splits at the first equals sign, so a value may hold more of them. "Hidden = TRUE" matches the
// key Hidden with the value true, while "#Hidden=true" does not, because its key is "#Hidden".
bool is_set(std::string_view line, std::string_view key, std::string_view value) {
  auto equals = line.find('=');
  if (equals == std::string_view::npos) return false;
  return common::trim_white_space(line.substr(0, equals)) == key &&
         ascii_equal_ignoring_case(common::trim_white_space(line.substr(equals + 1)), value);
}

std::string own_entry(std::string_view name, std::string_view exec_line) {
  return fmt::format(
      "[Desktop Entry]\nType=Application\nVersion=1.0\nName={0}\nComment=Starts {0} when you sign in\nIcon={1}\n{2}\n"
      "StartupNotify=false\nTerminal=false\n",
      name, kIconName, exec_line);
}

// The views point into the given text, which must outlive them. "a\r\n\nb" gives "a", an empty
// line and "b"; a CR at the very end with no LF after it is kept.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end == std::string_view::npos) {
      text = {};
    } else {
      text.remove_prefix(end + 1);
      if (line.ends_with('\r')) line.remove_suffix(1);
    }
    lines.push_back(line);
  }
  return lines;
}

}  // namespace os::linux::autostart
