#pragma once
// Which names the page may give its databases. A database is the file of that name directly in
// the data folder, so a name must be a plain file name, must not be one the host keeps there
// itself, must not be one of the files the engine keeps beside a database, and must leave room
// for their endings in a file name.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace db {

// The longest database name: with "-journal" added it is still a file name (255 bytes).
inline constexpr std::size_t kLongestDatabaseName = 247;

// A plain file name: not empty, not "." or "..", no slash, no NUL.
bool is_plain_file_name(std::string_view name);

// Why `name` cannot be a page database, as the refusal of db_open; nothing when it can.
// `reserved`: the names of the host's own files and folders in the data folder.
std::optional<std::string> name_refusal(std::string_view name, std::span<const std::string> reserved);

}  // namespace db
