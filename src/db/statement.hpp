#pragma once
// One page statement on a connection: JSON parameters in, the execution result or the rows out.
// Only the first statement of `sql` runs.

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

namespace db {

// Why the host stopped the statement, in place of the engine's "interrupted"; empty when it did
// not.
using StopCause = std::function<std::string()>;

// {"changes": n, "lastInsertRowId": id}; rows the statement yields are dropped.
std::expected<nlohmann::ordered_json, std::string> execute_statement(sqlite3* db, std::string_view sql,
                                                             const nlohmann::json& params, const StopCause& stopped = {});

// The most the host may hold for one query's answer: the rows as built (every node, name and
// text of the JSON tree) and their JSON text as it goes to the page, counted together. The
// answer is built in memory before it goes to the page, and one endless query must not fill it.
inline constexpr std::size_t kLargestRows = std::size_t{64} << 20;

// An array of row objects: one member per distinct column name (the last column of a name
// wins), members in ascending byte order of their names.
// Stops with "failed to read row: the rows are larger than 67108864 bytes" past kLargestRows.
std::expected<nlohmann::ordered_json, std::string> query_statement(sqlite3* db, std::string_view sql,
                                                           const nlohmann::json& params, const StopCause& stopped = {});

}  // namespace db
