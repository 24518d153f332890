/*
 * Carries values between the page's JSON and the engine. A parameter is first converted to an
 * SqlValue, where an unsuitable one fails with a message, and only then bound to a statement; a
 * result column is copied straight into JSON. A BLOB has the same form in both directions, an
 * object with Base64 under "bytes".
 */
#include "db/json_sql.hpp"

#include <cmath>
#include <limits>

#include "common/base64.hpp"
#include "common/utf8.hpp"

namespace db {

std::expected<SqlValue, std::string> json_param(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null: return SqlValue{};
    case Type::boolean: return SqlValue{std::int64_t{value.get<bool>() ? 1 : 0}};
    case Type::number_integer: return SqlValue{value.get<std::int64_t>()};
    // The JSON parser stores whole numbers without a minus sign as unsigned, so ordinary counts
    // and ids arrive here. 9223372036854775807 is still an INTEGER; 9223372036854775808 becomes a
    // REAL and may lose low digits from there up.
    case Type::number_unsigned: {
      const auto n = value.get<std::uint64_t>();
      if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return SqlValue{static_cast<std::int64_t>(n)};
      }
      return SqlValue{static_cast<double>(n)};
    }
    case Type::number_float: return SqlValue{value.get<double>()};
    // get_ref matters: a plain get would return a temporary string and leave the view dangling.
    case Type::string: return SqlValue{std::string_view(value.get_ref<const std::string&>())};
    case Type::array: return std::unexpected(std::string("array is not a valid SQL parameter"));
    case Type::object: {
      auto bytes = value.find("bytes");
      // Other keys beside "bytes" are ignored; without a string there, the object falls through to
      // the message at the end.
      if (bytes != value.end() && bytes->is_string()) {
        auto decoded = common::base64_decode(bytes->get_ref<const std::string&>());
        if (!decoded) return std::unexpected(decoded.error());
        return SqlValue{Blob{std::move(*decoded)}};
      }
      break;
    }
    default: break;
  }
  return std::unexpected(std::string("expected { bytes: string } for a BLOB parameter"));
}

int bind_value(sqlite3_stmt* stmt, int index, const SqlValue& value) {
  struct Binder {
    sqlite3_stmt* stmt;
    int index;
    int operator()(std::monostate) const { return sqlite3_bind_null(stmt, index); }
    int operator()(std::int64_t v) const { return sqlite3_bind_int64(stmt, index, v); }
    int operator()(double v) const { return sqlite3_bind_double(stmt, index, v); }
    int operator()(std::string_view v) const {
      // A view promises no closing zero byte, so its length is passed along.
      return sqlite3_bind_text64(stmt, index, v.data(), v.size(), SQLITE_STATIC, SQLITE_UTF8);
    }
    int operator()(const Blob& v) const {
      // A null pointer would bind NULL; an empty BLOB is a BLOB of length zero.
      if (v.bytes.empty()) return sqlite3_bind_zeroblob(stmt, index, 0);
      // The engine copies these bytes at once, so unlike a text's source the Blob may be destroyed
      // before the statement runs.
      return sqlite3_bind_blob64(stmt, index, v.bytes.data(), v.bytes.size(), SQLITE_TRANSIENT);
    }
  };
  return std::visit(Binder{stmt, index}, value);
}

nlohmann::ordered_json json_value(sqlite3_stmt* stmt, int column) {
  // The type is asked before the value is read, because SQLite leaves it undefined after a
  // conversion.
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER: return sqlite3_column_int64(stmt, column);
    case SQLITE_FLOAT: {
      const double v = sqlite3_column_double(stmt, column);
      // JSON has no form for infinity or NaN: SELECT 9e999 yields infinity, and so answers null.
      if (!std::isfinite(v)) return nullptr;
      return v;
    }
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
      // Asked after the text pointer, as fetching the text may convert it and change its size in
      // bytes.
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, column));
      return common::lossy_utf8(std::string_view(text ? text : "", text ? size : 0));
    }
    case SQLITE_BLOB: {
      const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, column));
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, column));
      // A BLOB of length zero comes back as a null pointer; the span is then empty and the answer
      // is still an object, not null.
      return nlohmann::ordered_json{{"bytes", common::base64_encode(std::span<const std::uint8_t>(data, data ? size : 0))}};
    }
    default: return nullptr;
  }
}

}  // namespace db
