#include "db/page_printf.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace db {
namespace {

// The engine's printf runs on a connection of its own, in memory, where it is not replaced.
struct Formatter {
  sqlite3* engine = nullptr;
  std::array<sqlite3_stmt*, 128> by_count{};  // "SELECT printf(?1, …, ?n)" by n

  ~Formatter() {
    for (sqlite3_stmt* stmt : by_count) sqlite3_finalize(stmt);
    sqlite3_close_v2(engine);
  }
};

// Reads a format's widths and precisions as the engine does (literal digits wrap to 31 bits, a
// '*' takes the next argument as an int, negative ones count by their size) and tells whether
// each stays within `largest`.
class FormatScan {
 public:
  FormatScan(int argc, sqlite3_value** argv, std::int64_t largest) : argc_(argc), argv_(argv), largest_(largest) {}

  bool fits(const unsigned char* format) {
    for (const unsigned char* c = format; c != nullptr && *c != 0; ++c) {
      if (*c != '%') continue;
      ++c;
      while (*c != 0 && std::string_view("-+ #!0,").find(static_cast<char>(*c)) != std::string_view::npos) ++c;
      if (!amount_fits(c)) return false;
      if (*c == '.') {
        ++c;
        if (!amount_fits(c)) return false;
      }
      while (*c == 'l') ++c;
      if (*c == 0) break;
      if (*c != '%' && *c != 'n') ++next_;  // the conversion's own argument
    }
    return true;
  }

 private:
  // A width or precision at `c`, which moves past it.
  bool amount_fits(const unsigned char*& c) {
    std::int64_t amount = 0;
    if (*c == '*') {
      ++c;
      amount = next_ < argc_ ? static_cast<int>(sqlite3_value_int64(argv_[next_])) : 0;
      ++next_;
      if (amount < 0) amount = -amount;
    } else {
      std::uint32_t digits = 0;
      for (; *c >= '0' && *c <= '9'; ++c) digits = digits * 10 + (*c - '0');
      amount = digits & 0x7fffffff;
    }
    return amount <= largest_;
  }

  const int argc_;
  sqlite3_value** const argv_;
  const std::int64_t largest_;
  int next_ = 0;
};

sqlite3_stmt* statement_for(Formatter& formatter, sqlite3* db, int count) {
  sqlite3_stmt*& stmt = formatter.by_count[static_cast<std::size_t>(count)];
  if (stmt != nullptr) return stmt;
  if (formatter.engine == nullptr) {
    if (sqlite3_open_v2(":memory:", &formatter.engine, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
      return nullptr;
    }
    sqlite3_limit(formatter.engine, SQLITE_LIMIT_LENGTH, sqlite3_limit(db, SQLITE_LIMIT_LENGTH, -1));
  }
  std::string sql = "SELECT printf(?1";
  for (int i = 2; i <= count; ++i) sql += ", ?" + std::to_string(i);
  sql += ")";
  sqlite3_prepare_v2(formatter.engine, sql.c_str(), -1, &stmt, nullptr);
  return stmt;
}

void guarded_printf(sqlite3_context* context, int argc, sqlite3_value** argv) {
  auto& formatter = *static_cast<Formatter*>(sqlite3_user_data(context));
  sqlite3* db = sqlite3_context_db_handle(context);
  if (argc < 1 || argc >= static_cast<int>(formatter.by_count.size())) return;  // the engine's printf answers NULL
  const auto* format = sqlite3_value_text(argv[0]);
  if (!FormatScan(argc - 1, argv + 1, sqlite3_limit(db, SQLITE_LIMIT_LENGTH, -1)).fits(format)) {
    sqlite3_result_error_toobig(context);
    return;
  }
  sqlite3_stmt* stmt = statement_for(formatter, db, argc);
  if (stmt == nullptr) {
    sqlite3_result_error_nomem(context);
    return;
  }
  for (int i = 0; i < argc; ++i) sqlite3_bind_value(stmt, i + 1, argv[i]);
  const int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) {
    sqlite3_result_value(context, sqlite3_column_value(stmt, 0));
  } else {
    sqlite3_result_error(context, sqlite3_errmsg(formatter.engine), -1);
    sqlite3_result_error_code(context, sqlite3_errcode(formatter.engine));
  }
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
}

void forget(void* formatter) { delete static_cast<Formatter*>(formatter); }

}  // namespace

void guard_printf(sqlite3* db) {
  auto* formatter = new Formatter();
  constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  // Both names share the formatter; the first to be registered frees it with the connection.
  sqlite3_create_function_v2(db, "printf", -1, kFlags, formatter, guarded_printf, nullptr, nullptr, forget);
  sqlite3_create_function_v2(db, "format", -1, kFlags, formatter, guarded_printf, nullptr, nullptr, nullptr);
}

}  // namespace db
