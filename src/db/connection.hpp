#pragma once
// An open SQLite connection, and the one way the host opens a database file.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <sqlite3.h>

namespace db {

struct ConnectionCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

// Opens (creating when missing) an encrypted database read-write, with the engine's mutex off,
// extended result codes on and a 5000 ms busy time-out, keys it with `key_hex` (64 lowercase
// hex digits) and proves that the key fits by reading the schema. The first open shares out
// the engine's memory (engine_memory.hpp). With `follow_links` false, a path that holds a
// symbolic link anywhere is refused rather than opened where the link points.
std::expected<Connection, std::string> open_encrypted(const std::filesystem::path& path,
                                                      std::string_view key_hex, bool follow_links = true);

// The path as shown in messages: bytes that are not UTF-8 become U+FFFD.
std::string shown(const std::filesystem::path& path);

}  // namespace db
