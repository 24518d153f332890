#pragma once
// One page statement on a connection: JSON parameters in, the execution result or the rows out.
// Only the first statement of `sql` runs.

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
std::expected<nlohmann::json, std::string> execute_statement(sqlite3* db, std::string_view sql,
                                                             const nlohmann::json& params, const StopCause& stopped = {});

// An array of row objects: one member per distinct column name (the last column of a name
// wins), members in ascending byte order of their names.
std::expected<nlohmann::json, std::string> query_statement(sqlite3* db, std::string_view sql,
                                                           const nlohmann::json& params, const StopCause& stopped = {});

}  // namespace db
