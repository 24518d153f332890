#include "db/manager.hpp"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "common/hex.hpp"
#include "db/statement.hpp"

namespace db {
namespace {

bool statement_running(sqlite3* db) {
  for (sqlite3_stmt* stmt = sqlite3_next_stmt(db, nullptr); stmt != nullptr; stmt = sqlite3_next_stmt(db, stmt)) {
    if (sqlite3_stmt_busy(stmt)) return true;
  }
  return false;
}

// Keeps page SQL inside its own encrypted file: an attached file or a VACUUM INTO copy would be
// written in plain text wherever the page names it. A page statement is compiled while nothing
// runs on the connection, so any ATTACH or DETACH then is the page's own and is refused. A
// running VACUUM compiles an ATTACH of its working copy: a temporary file (empty name) for a
// VACUUM in place, the named target for VACUUM INTO, which is refused.
int refuse_other_files(void* user, int action, const char* file, const char*, const char*, const char*) {
  if (action == SQLITE_DETACH) return SQLITE_DENY;
  if (action != SQLITE_ATTACH) return SQLITE_OK;
  const bool vacuum_copy = statement_running(static_cast<sqlite3*>(user)) && file != nullptr && *file == '\0';
  return vacuum_copy ? SQLITE_OK : SQLITE_DENY;
}

}  // namespace

bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

DbManager::DbManager(std::filesystem::path folder, const std::array<std::uint8_t, 32>& key)
    : folder_(std::move(folder)), key_hex_(common::hex_encode(key)) {}

std::expected<void, std::string> DbManager::open(const std::string& name) {
  if (!is_plain_file_name(name)) {
    return std::unexpected(fmt::format("cannot open database '{}': a database name must be a plain file name", name));
  }
  std::lock_guard lock(mutex_);
  if (connections_.contains(name)) return {};
  auto connection = open_encrypted(folder_ / name, key_hex_);
  if (!connection) return std::unexpected(connection.error());
  sqlite3_set_authorizer(connection->get(), refuse_other_files, connection->get());
  connections_.emplace(name, std::move(*connection));
  return {};
}

std::expected<nlohmann::json, std::string> DbManager::execute(const std::string& name, std::string_view sql,
                                                              const nlohmann::json& params) {
  std::lock_guard lock(mutex_);
  auto it = connections_.find(name);
  if (it == connections_.end()) return std::unexpected(fmt::format("database '{}' is not open; call db_open first", name));
  return execute_statement(it->second.get(), sql, params);
}

std::expected<nlohmann::json, std::string> DbManager::query(const std::string& name, std::string_view sql,
                                                            const nlohmann::json& params) {
  std::lock_guard lock(mutex_);
  auto it = connections_.find(name);
  if (it == connections_.end()) return std::unexpected(fmt::format("database '{}' is not open; call db_open first", name));
  return query_statement(it->second.get(), sql, params);
}

void DbManager::close(const std::string& name) {
  std::lock_guard lock(mutex_);
  connections_.erase(name);
}

std::vector<ClosedDatabase> DbManager::close_all() {
  std::lock_guard lock(mutex_);
  auto open = std::move(connections_);
  connections_.clear();
  std::vector<ClosedDatabase> closed;
  for (auto& [name, connection] : open) {
    sqlite3* db = connection.release();
    const bool in_transaction = sqlite3_get_autocommit(db) == 0;
    if (in_transaction && sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr) != SQLITE_OK) {
      std::fputs(fmt::format("db: {}: could not roll back the transaction left open: {}\n", name, sqlite3_errmsg(db)).c_str(),
                 stderr);
    }
    if (sqlite3_close(db) != SQLITE_OK) {
      std::fputs(fmt::format("db: {}: did not close cleanly: {}\n", name, sqlite3_errmsg(db)).c_str(), stderr);
      sqlite3_close_v2(db);
    }
    closed.push_back({name, in_transaction});
  }
  std::sort(closed.begin(), closed.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return closed;
}

}  // namespace db
