#include "db/statement.hpp"

#include <vector>

#include <fmt/format.h>

#include "common/utf8.hpp"
#include "db/json_sql.hpp"

namespace db {
namespace {

// The engine's message for the last failure, or why the host stopped the statement.
std::string cause(sqlite3* db, const StopCause& stopped) {
  if (sqlite3_errcode(db) == SQLITE_INTERRUPT && stopped) {
    if (std::string why = stopped(); !why.empty()) return why;
  }
  return sqlite3_errmsg(db);
}

// What a column's value takes in the answer: its text, the Base64 of a blob, 8 bytes otherwise.
std::size_t answer_bytes(sqlite3_stmt* stmt, int column) {
  // The type first: asking a number for its bytes would turn it into text.
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_TEXT: return static_cast<std::size_t>(sqlite3_column_bytes(stmt, column));
    case SQLITE_BLOB: return (static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)) + 2) / 3 * 4;
    default: return 8;
  }
}

struct Prepared {
  sqlite3_stmt* stmt = nullptr;
  ~Prepared() { sqlite3_finalize(stmt); }
};

// Converts and binds `params`; the error text carries `bind_failure` as its prefix where a
// bind or the count fails, none where a parameter is refused.
std::expected<void, std::string> prepare_and_bind(sqlite3* db, std::string_view sql, const nlohmann::json& params,
                                                  Prepared& p, std::string_view bind_failure, const StopCause& stopped) {
  std::vector<SqlValue> values;
  if (params.is_array()) {
    values.reserve(params.size());
    for (const auto& param : params) {
      auto value = json_param(param);
      if (!value) return std::unexpected(value.error());
      values.push_back(std::move(*value));
    }
  }
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &p.stmt, nullptr) != SQLITE_OK) {
    return std::unexpected(fmt::format("failed to prepare statement: {}", cause(db, stopped)));
  }
  const int needed = p.stmt ? sqlite3_bind_parameter_count(p.stmt) : 0;
  auto count_error = [&](std::size_t got) {
    return std::unexpected(fmt::format("{}: Wrong number of parameters passed to query. Got {}, needed {}",
                                       bind_failure, got, needed));
  };
  // Binding stops at the first element that has no parameter, so "got" is then needed + 1.
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (static_cast<int>(i) >= needed) return count_error(static_cast<std::size_t>(needed) + 1);
    const int rc = bind_value(p.stmt, static_cast<int>(i) + 1, values[i]);
    if (rc != SQLITE_OK) return std::unexpected(fmt::format("{}: {}", bind_failure, sqlite3_errstr(rc)));
  }
  if (values.size() != static_cast<std::size_t>(needed)) return count_error(values.size());
  return {};
}

}  // namespace

std::expected<nlohmann::json, std::string> execute_statement(sqlite3* db, std::string_view sql,
                                                             const nlohmann::json& params, const StopCause& stopped) {
  Prepared p;
  if (auto bound = prepare_and_bind(db, sql, params, p, "failed to execute statement", stopped); !bound) {
    return std::unexpected(bound.error());
  }
  if (p.stmt != nullptr) {
    int rc;
    while ((rc = sqlite3_step(p.stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) return std::unexpected(fmt::format("failed to execute statement: {}", cause(db, stopped)));
  }
  return nlohmann::json{{"changes", static_cast<std::int64_t>(sqlite3_changes64(db))},
                        {"lastInsertRowId", static_cast<std::int64_t>(sqlite3_last_insert_rowid(db))}};
}

std::expected<nlohmann::json, std::string> query_statement(sqlite3* db, std::string_view sql,
                                                           const nlohmann::json& params, const StopCause& stopped) {
  Prepared p;
  if (auto bound = prepare_and_bind(db, sql, params, p, "failed to execute query", stopped); !bound) {
    return std::unexpected(bound.error());
  }
  nlohmann::json rows = nlohmann::json::array();
  if (p.stmt == nullptr) return rows;
  std::vector<std::string> names;
  for (int i = 0; i < sqlite3_column_count(p.stmt); ++i) {
    const char* name = sqlite3_column_name(p.stmt, i);
    names.push_back(common::lossy_utf8(name ? name : ""));
  }
  std::size_t held = 0;
  int rc;
  while ((rc = sqlite3_step(p.stmt)) == SQLITE_ROW) {
    nlohmann::json row = nlohmann::json::object();
    for (std::size_t i = 0; i < names.size(); ++i) {
      const int column = static_cast<int>(i);
      // Counted before the value is copied out, so one huge value is refused without a copy.
      held += names[i].size() + answer_bytes(p.stmt, column);
      if (held > kLargestRows) {
        return std::unexpected(fmt::format("failed to read row: the rows are larger than {} bytes", kLargestRows));
      }
      nlohmann::json value = json_value(p.stmt, column);
      if (sqlite3_errcode(db) == SQLITE_NOMEM) {
        return std::unexpected(fmt::format("failed to read column {}: {}", names[i], sqlite3_errmsg(db)));
      }
      row[names[i]] = std::move(value);
    }
    rows.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) return std::unexpected(fmt::format("failed to read row: {}", cause(db, stopped)));
  return rows;
}

}  // namespace db
