/*
 * Finds one of the user's folders by scanning the user-dirs file line by line. The file is located
 * through the environment or the home folder and read whole; each line then goes through a small
 * parser that yields a path only for a well-formed entry of the wanted key. Nothing is cached or
 * created, and the path found is not checked for existence.
 */
#include "shell/user_folders.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "common/files.hpp"
#include "shell/home_folder.hpp"

namespace shell {
namespace {

// The value of one `XDG_{KEY}_DIR="..."` line: "$HOME/x" or an absolute path, with
// backslash escapes.
std::optional<std::filesystem::path> value_of(std::string_view line, std::string_view key, const std::string& home) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  if (!line.starts_with(key)) return std::nullopt;
  line.remove_prefix(key.size());
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  // Also rejects longer names: "XDG_MUSIC_DIRS" starts with the key, but an "S" follows it.
  if (!line.starts_with("=\"")) return std::nullopt;
  line.remove_prefix(2);
  std::string value;
  bool closed = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    // An escaped quote is consumed here, so it joins the value instead of closing it.
    if (line[i] == '\\' && i + 1 < line.size()) {
      value.push_back(line[++i]);
    } else if (line[i] == '"') {
      closed = true;
      break;
    } else {
      value.push_back(line[i]);
    }
  }
  if (!closed) return std::nullopt;
  if (value == "$HOME") return std::filesystem::path(home);
  // The slash is dropped with the prefix, since appending an absolute path would discard `home`:
  // "$HOME/Music" under /home/u gives /home/u/Music.
  if (value.starts_with("$HOME/")) return std::filesystem::path(home) / value.substr(6);
  if (value.starts_with("/")) return std::filesystem::path(value);
  return std::nullopt;
}

}  // namespace

std::expected<std::filesystem::path, std::string> user_folder(UserFolder folder) {
  const auto home = home_folder();
  if (!home) return std::unexpected(std::string("this account has no home folder"));
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // An unset, empty or relative XDG_CONFIG_HOME falls back to .config in the home folder.
  const std::filesystem::path config_home =
      config && *config && config[0] == '/' ? std::filesystem::path(config) : std::filesystem::path(*home) / ".config";
  const std::filesystem::path file = config_home / "user-dirs.dirs";
  const std::string_view key = folder == UserFolder::Music      ? "XDG_MUSIC_DIR"
                               : folder == UserFolder::Pictures ? "XDG_PICTURES_DIR"
                                                                : "XDG_DOWNLOAD_DIR";
  // Links followed, as the desktop follows them (a dotfile manager may link it); a FIFO or
  // device there is refused without waiting for a writer.
  auto text = common::read_whole_if_present(file, kMaxUserDirsBytes);
  if (!text) return std::unexpected(fmt::format("failed to read {}: {}", file.string(), text.error()));
  std::optional<std::filesystem::path> found;
  // A missing file counts as empty, so it ends as "not set". The views below point into this
  // string.
  const std::string content = std::move(*text).value_or("");
  std::string_view rest = content;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // A later malformed line yields nothing and leaves an earlier value in place.
    if (auto value = value_of(line, key, *home)) found = std::move(value);  // the last one counts
  }
  if (!found) return std::unexpected(fmt::format("{} is not set in {}", key, file.string()));
  return *found;
}

}  // namespace shell
