#pragma once
// Conversions between the page's JSON values and SQL values.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

namespace db {

struct Blob {
  std::vector<std::uint8_t> bytes;
};

// NULL, INTEGER, REAL, TEXT, BLOB. A TEXT views the JSON string it came from.
using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string_view, Blob>;

// One element of a command's `params`: null, booleans (1, 0), integers (above the signed 64-bit
// range as the nearest REAL), other numbers, strings, and {bytes: Base64} for a BLOB.
std::expected<SqlValue, std::string> json_param(const nlohmann::json& value);

// Binds at a 1-based index; the engine's result code. A TEXT is bound without a copy: the JSON
// value it views must outlive the statement (the page's parameters do, until it is finalized),
// so a large text parameter costs the engine no memory of its own.
int bind_value(sqlite3_stmt* stmt, int index, const SqlValue& value);

// A column of the current row: numbers, strings (invalid UTF-8 replaced), {bytes: Base64} for a
// BLOB, null for NULL and for a REAL that is not finite.
nlohmann::ordered_json json_value(sqlite3_stmt* stmt, int column);

}  // namespace db
