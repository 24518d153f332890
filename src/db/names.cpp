#include "db/names.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace db {
namespace {

// What the engine appends to a database's name for its rollback journal and its write-ahead
// log with their index. Such a file belongs to the database without the ending: opening it as
// a database of its own would write over that database's journal, or see it deleted by the
// engine the next time the other database opens.
constexpr std::array<std::string_view, 3> kSideFileEndings = {"-journal", "-wal", "-shm"};

// The longest file name the data folder's file systems take (NAME_MAX of Linux's own).
constexpr std::size_t kLongestFileName = 255;
constexpr std::size_t kLongestEnding = std::ranges::max(kSideFileEndings, {}, &std::string_view::size).size();

}  // namespace

static_assert(kLongestDatabaseName + kLongestEnding == kLongestFileName);

bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Names are compared byte for byte, as the data folder's file system compares them: there
// "State.db" is another file than "state.db", one the host never touches, so a page database of
// that name stays usable.
std::optional<std::string> name_refusal(std::string_view name, std::span<const std::string> reserved) {
  if (!is_plain_file_name(name)) {
    return fmt::format("cannot open database '{}': a database name must be a plain file name", name);
  }
  if (std::ranges::find(reserved, name) != reserved.end()) {
    return fmt::format("cannot open database '{}': the host keeps a file of that name in the data folder", name);
  }
  if (name.size() > kLongestDatabaseName) {
    return fmt::format("cannot open database '{}': a database name may be at most {} bytes long, so that the files "
                       "the database engine keeps beside it have names the file system takes",
                       name, kLongestDatabaseName);
  }
  for (std::string_view ending : kSideFileEndings) {
    if (name.ends_with(ending)) {
      return fmt::format("cannot open database '{}': a name ending in -journal, -wal or -shm is the name of a file "
                         "the database engine keeps beside another database",
                         name);
    }
  }
  return std::nullopt;
}

}  // namespace db
