/*
 * Opens an encrypted SQLite file in a fixed order: the engine's memory and the VFS are set up,
 * then the file is opened, keyed, given its reserved bytes and read once to test the key. An
 * owning pointer takes the handle right after the open, so each later failure closes it on return.
 */
#include "db/connection.hpp"

#include <fmt/format.h>

#include "common/utf8.hpp"
#include "db/engine_memory.hpp"
#include "db/vfs.hpp"

namespace db {
namespace {

// NOMUTEX leaves out the engine's locking, so two threads must not use one connection at the same
// time.
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
constexpr int kBusyTimeoutMs = 5000;
// Room at the end of every page for the cipher's nonce and tag; only counts for a new file.
constexpr int kReservedBytes = 32;

// Doubles each single quote, so that the text can stand inside an SQL string literal: it's becomes
// it''s.
std::string quoted(std::string_view text) {
  std::string out;
  for (char c : text) {
    out.push_back(c);
    if (c == '\'') out.push_back('\'');
  }
  return out;
}

// SQLite reads a file lazily, so a wrong key shows only once a page is needed; counting the
// schema's rows forces that read. A new, empty database passes with a count of 0.
std::expected<void, std::string> check_key(sqlite3* db) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master", -1, &stmt, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
      (void)sqlite3_column_int64(stmt, 0);
      rc = SQLITE_OK;
    }
  }
  // Copied before the finalize, as later calls on the connection may overwrite its message.
  std::string message = rc == SQLITE_OK ? "" : sqlite3_errmsg(db);
  sqlite3_finalize(stmt);
  if (rc != SQLITE_OK) return std::unexpected(std::move(message));
  return {};
}

}  // namespace

std::string shown(const std::filesystem::path& path) { return common::lossy_utf8(path.native()); }

std::expected<Connection, std::string> open_encrypted(const std::filesystem::path& path,
                                                      std::string_view key_hex, bool follow_links) {
  const std::string& native = path.native();
  // c_str() would end at the NUL, and the engine would open a different, shorter path.
  if (native.find('\0') != std::string::npos) {
    return std::unexpected(fmt::format("failed to open {}: {}", shown(path), "the path contains a NUL character"));
  }
  // Must come before the open, which initializes the engine: its memory methods can't be replaced
  // after that.
  share_engine_memory();
  register_encrypting_vfs();
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(native.c_str(), &raw, kOpenFlags | (follow_links ? 0 : SQLITE_OPEN_NOFOLLOW), nullptr);
  // Owned even when the open failed, since SQLite usually returns a handle then too, and it has to
  // be closed. The handle is null when there was no memory for it, hence the two sources of
  // `cause` below.
  Connection db(raw);
  if (rc == SQLITE_OK) {
    sqlite3_extended_result_codes(raw, 1);
    rc = sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  }
  if (rc != SQLITE_OK) {
    const char* cause = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    return std::unexpected(fmt::format("failed to open {}: {}", shown(path), cause));
  }
  const std::string pragma = fmt::format("PRAGMA hexkey = '{}';", quoted(key_hex));
  if (sqlite3_exec(raw, pragma.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    return std::unexpected(fmt::format("failed to key {}: {}", shown(path), sqlite3_errmsg(raw)));
  }
  int reserve = kReservedBytes;
  sqlite3_file_control(raw, "main", SQLITE_FCNTL_RESERVE_BYTES, &reserve);
  if (auto checked = check_key(raw); !checked) {
    return std::unexpected(fmt::format(
        "failed to open {}: wrong key, or the file is not a SQLite3-Multiple-Ciphers database ({})",
        shown(path), checked.error()));
  }
  return db;
}

}  // namespace db
