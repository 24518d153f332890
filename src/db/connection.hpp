#pragma once
// An open SQLite connection, and the one way the host opens a database file.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <sqlite3.h>

namespace db {

// The most the engine may hold on its heap, for every connection of the process together (the
// page's databases and the host's own key-value store): past it an allocation fails and the
// statement with "out of memory". Room for three values at the page's length limit (an INSERT
// of one holds the bound copy, the value and its record) beside the page caches.
inline constexpr std::int64_t kEngineHeapLimit = std::int64_t{192} << 20;
// Past this the page caches recycle their pages instead of growing (PRAGMA cache_size aside),
// so the caches of many open databases stay under the limit above.
inline constexpr std::int64_t kEngineCacheHeap = std::int64_t{96} << 20;

struct ConnectionCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

// Opens (creating when missing) an encrypted database read-write, with the engine's mutex off,
// extended result codes on and a 5000 ms busy time-out, keys it with `key_hex` (64 lowercase
// hex digits) and proves that the key fits by reading the schema. The first open sets the
// engine's heap limits above. With `follow_links` false, a path that holds a symbolic link
// anywhere is refused rather than opened where the link points.
std::expected<Connection, std::string> open_encrypted(const std::filesystem::path& path,
                                                      std::string_view key_hex, bool follow_links = true);

// The path as shown in messages: bytes that are not UTF-8 become U+FFFD.
std::string shown(const std::filesystem::path& path);

}  // namespace db
