#pragma once
// Conversions between the page's JSON values and SQL values.

#include <cstdint>
#include <expected>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

namespace db {

struct Blob {
  std::vector<std::uint8_t> bytes;
};

// NULL, INTEGER, REAL, TEXT, BLOB.
using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;

// One element of a command's `params`: null, booleans (1, 0), integers (above the signed 64-bit
// range as the nearest REAL), other numbers, strings, and {bytes: Base64} for a BLOB.
std::expected<SqlValue, std::string> json_param(const nlohmann::json& value);

// Binds at a 1-based index; the engine's result code.
int bind_value(sqlite3_stmt* stmt, int index, const SqlValue& value);

// A column of the current row: numbers, strings (invalid UTF-8 replaced), {bytes: Base64} for a
// BLOB, null for NULL and for a REAL that is not finite.
nlohmann::ordered_json json_value(sqlite3_stmt* stmt, int column);

}  // namespace db
