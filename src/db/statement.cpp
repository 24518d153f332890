#include "db/statement.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "common/utf8.hpp"
#include "db/answer_size.hpp"
#include "db/json_sql.hpp"
#include "db/page_connection.hpp"

namespace db {
namespace {

// Whether a comparison inside the engine gave up on the running statement (see
// PageConnection::cut_short).
bool cut_short() {
  const PageConnection* running = PageConnection::running_here();
  return running != nullptr && running->was_cut_short();
}

// How a statement past its time fails: interrupted, refused the memory for its next large value
// (a parameter's copy as well) or its commit; once cut short, any failure may follow.
bool stop_failure(int extended_code) {
  const int code = extended_code & 0xff;
  return code == SQLITE_INTERRUPT || code == SQLITE_NOMEM || extended_code == SQLITE_CONSTRAINT_COMMITHOOK ||
         cut_short();
}

// The engine's message for a failure, or why the host stopped the statement.
std::string stopped_or(int extended_code, const char* message, const StopCause& stopped) {
  if (stop_failure(extended_code) && stopped) {
    if (std::string why = stopped(); !why.empty()) return why;
  }
  return message;
}

std::string cause(sqlite3* db, const StopCause& stopped) {
  return stopped_or(sqlite3_extended_errcode(db), sqlite3_errmsg(db), stopped);
}

// The columns a row object takes, in ascending byte order of their names: of columns that share
// a name, the last.
struct Member {
  std::string name;
  int column;
};

std::vector<Member> members_of(sqlite3_stmt* stmt) {
  std::vector<Member> members;
  for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
    const char* name = sqlite3_column_name(stmt, i);
    members.push_back({common::lossy_utf8(name ? name : ""), i});
  }
  std::ranges::stable_sort(members, {}, &Member::name);
  std::vector<Member> kept;
  for (auto& member : members) {
    if (!kept.empty() && kept.back().name == member.name) kept.pop_back();
    kept.push_back(std::move(member));
  }
  return kept;
}

std::string too_large() {
  return fmt::format("failed to read row: the rows are larger than {} bytes", kLargestRows);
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
    if (rc != SQLITE_OK)
      return std::unexpected(fmt::format("{}: {}", bind_failure, stopped_or(rc, sqlite3_errstr(rc), stopped)));
  }
  if (values.size() != static_cast<std::size_t>(needed)) return count_error(values.size());
  return {};
}

// How a statement that failed, or was cut short, ends: with the engine's message, or as stopped.
// A stopped statement that writes takes the page's open transaction with it, as the engine's own
// interruption does: the engine may have left it half done, or done (it looks at the limit once
// more as a step returns, after the statement's end, and then reports the stop).
std::string ending(sqlite3* db, sqlite3_stmt* stmt, const StopCause& stopped) {
  const std::string why = stopped && stop_failure(sqlite3_extended_errcode(db)) ? stopped() : std::string();
  if (why.empty()) return sqlite3_errmsg(db);
  const bool writes = !sqlite3_stmt_readonly(stmt);
  sqlite3_reset(stmt);
  if (writes && sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  return why;
}

}  // namespace

std::expected<nlohmann::ordered_json, std::string> execute_statement(sqlite3* db, std::string_view sql,
                                                             const nlohmann::json& params, const StopCause& stopped) {
  Prepared p;
  if (auto bound = prepare_and_bind(db, sql, params, p, "failed to execute statement", stopped); !bound) {
    return std::unexpected(bound.error());
  }
  if (p.stmt != nullptr) {
    int rc;
    while ((rc = sqlite3_step(p.stmt)) == SQLITE_ROW && !cut_short()) {
    }
    if (rc != SQLITE_DONE || cut_short()) {
      return std::unexpected("failed to execute statement: " + ending(db, p.stmt, stopped));
    }
  }
  return nlohmann::ordered_json{{"changes", static_cast<std::int64_t>(sqlite3_changes64(db))},
                        {"lastInsertRowId", static_cast<std::int64_t>(sqlite3_last_insert_rowid(db))}};
}

std::expected<nlohmann::ordered_json, std::string> query_statement(sqlite3* db, std::string_view sql,
                                                                   const nlohmann::json& params, const StopCause& stopped) {
  using Json = nlohmann::ordered_json;
  Prepared p;
  if (auto bound = prepare_and_bind(db, sql, params, p, "failed to execute query", stopped); !bound) {
    return std::unexpected(bound.error());
  }
  Json rows = Json::array();
  if (p.stmt == nullptr) return rows;
  const std::vector<Member> members = members_of(p.stmt);
  std::vector<std::string> names;
  for (const auto& member : members) names.push_back(member.name);
  const std::size_t row_size = answer_size::row(names);
  std::size_t held = 2;  // the array's brackets
  int rc;
  while ((rc = sqlite3_step(p.stmt)) == SQLITE_ROW) {
    if (cut_short()) return std::unexpected("failed to read row: " + ending(db, p.stmt, stopped));
    held += row_size;
    if (held > kLargestRows) return std::unexpected(too_large());
    Json row = Json::object();
    auto& slots = static_cast<Json::object_t::Container&>(row.get_ref<Json::object_t&>());
    slots.reserve(members.size());
    for (const auto& member : members) {
      // The least the value takes is counted before it is copied out, so one huge value is
      // refused without a copy.
      // The type first: asking a number for its bytes would turn it into text.
      const int type = sqlite3_column_type(p.stmt, member.column);
      const bool sized = type == SQLITE_TEXT || type == SQLITE_BLOB;
      const auto bytes = sized ? static_cast<std::size_t>(sqlite3_column_bytes(p.stmt, member.column)) : 0;
      if (held + answer_size::at_least(type, bytes) > kLargestRows) return std::unexpected(too_large());
      Json value = json_value(p.stmt, member.column);
      if (sqlite3_errcode(db) == SQLITE_NOMEM) {
        return std::unexpected(fmt::format("failed to read column {}: {}", member.name, cause(db, stopped)));
      }
      held += answer_size::value(value);
      if (held > kLargestRows) return std::unexpected(too_large());
      slots.emplace_back(member.name, std::move(value));
    }
    rows.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE || cut_short()) return std::unexpected("failed to read row: " + ending(db, p.stmt, stopped));
  return rows;
}

}  // namespace db
