#include "kv/kv_store.hpp"

#include <fmt/format.h>

#include "common/utf8.hpp"

namespace kv {
namespace {

constexpr const char* kCreateTable = "CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY, value TEXT NOT NULL)";
constexpr const char* kUpsert =
    "INSERT INTO kv (key, value) VALUES (?1, ?2)\n"
    "             ON CONFLICT(key) DO UPDATE SET value = excluded.value";
constexpr const char* kDelete = "DELETE FROM kv WHERE key = ?1";
constexpr const char* kSelectAll = "SELECT key, value FROM kv";

struct Statement {
  sqlite3_stmt* stmt = nullptr;
  ~Statement() { sqlite3_finalize(stmt); }
};

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "an integer";
    case SQLITE_FLOAT: return "a real";
    case SQLITE_BLOB: return "a blob";
    case SQLITE_NULL: return "null";
  }
  return "text";
}

std::expected<std::string, std::string> text_column(sqlite3_stmt* stmt, int index) {
  const int type = sqlite3_column_type(stmt, index);
  const char* name = sqlite3_column_name(stmt, index);
  if (type != SQLITE_TEXT) {
    return std::unexpected(fmt::format("column {} ({}) of table kv holds {}, not text", index, name, type_name(type)));
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
  std::string value(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, index)));
  if (!common::is_utf8(value)) {
    return std::unexpected(fmt::format("column {} ({}) of table kv holds text that is not valid UTF-8", index, name));
  }
  return value;
}

}  // namespace

KvStore::KvStore(db::Connection connection) : connection_(std::move(connection)) {}

std::expected<std::unique_ptr<KvStore>, std::string> KvStore::open(const std::filesystem::path& data_folder,
                                                                   std::string_view key_hex) {
  auto connection = db::open_encrypted(data_folder / kStoreFile, key_hex);
  if (!connection) return std::unexpected(connection.error());
  if (sqlite3_exec(connection->get(), kCreateTable, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return std::unexpected(fmt::format("failed to create kv table: {}", sqlite3_errmsg(connection->get())));
  }
  return std::make_unique<KvStore>(std::move(*connection));
}

std::expected<void, std::string> KvStore::run(const char* sql, std::string_view first, std::string_view second) {
  std::lock_guard lock(mutex_);
  sqlite3* db = connection_.get();
  Statement s;
  int rc = sqlite3_prepare_v2(db, sql, -1, &s.stmt, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_bind_text64(s.stmt, 1, first.data(), first.size(), SQLITE_STATIC, SQLITE_UTF8);
  if (rc == SQLITE_OK && sqlite3_bind_parameter_count(s.stmt) > 1) {
    rc = sqlite3_bind_text64(s.stmt, 2, second.data(), second.size(), SQLITE_STATIC, SQLITE_UTF8);
  }
  if (rc == SQLITE_OK) rc = sqlite3_step(s.stmt);
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) return std::unexpected(std::string(sqlite3_errmsg(db)));
  return {};
}

std::expected<void, std::string> KvStore::set(std::string_view key, std::string_view value) {
  return run(kUpsert, key, value);
}

std::expected<void, std::string> KvStore::remove(std::string_view key) { return run(kDelete, key, {}); }

std::expected<std::map<std::string, std::string>, std::string> KvStore::all() {
  std::lock_guard lock(mutex_);
  sqlite3* db = connection_.get();
  Statement s;
  if (sqlite3_prepare_v2(db, kSelectAll, -1, &s.stmt, nullptr) != SQLITE_OK) {
    return std::unexpected(std::string(sqlite3_errmsg(db)));
  }
  std::map<std::string, std::string> pairs;
  int rc;
  while ((rc = sqlite3_step(s.stmt)) == SQLITE_ROW) {
    auto key = text_column(s.stmt, 0);
    if (!key) return std::unexpected(key.error());
    auto value = text_column(s.stmt, 1);
    if (!value) return std::unexpected(value.error());
    pairs.insert_or_assign(std::move(*key), std::move(*value));
  }
  if (rc != SQLITE_DONE) return std::unexpected(std::string(sqlite3_errmsg(db)));
  return pairs;
}

}  // namespace kv
