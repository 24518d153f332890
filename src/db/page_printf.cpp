#include "db/page_printf.hpp"

#include <array>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/statement_clock.hpp"

namespace db {
namespace {

// The engine's printf runs on a connection of its own, in memory, where it is not replaced.
struct Formatter {
  // For a UTF-16 page database: its text and blob arguments arrive as UTF-8.
  const bool from_utf16;
  sqlite3* engine = nullptr;
  std::array<sqlite3_stmt*, 128> by_count{};  // "SELECT printf(?1, …, ?n)" by n

  explicit Formatter(bool utf16) : from_utf16(utf16) {}
  ~Formatter() {
    for (sqlite3_stmt* stmt : by_count) sqlite3_finalize(stmt);
    sqlite3_close_v2(engine);
  }
};

struct ValueFree {
  void operator()(sqlite3_value* value) const { sqlite3_value_free(value); }
};
using OwnedValue = std::unique_ptr<sqlite3_value, ValueFree>;

// A text or blob argument as the engine's printf reads it: converted to UTF-8 text, in a copy, so
// that the page's own value stays as it is.
struct Utf8Copy {
  OwnedValue value;
  const unsigned char* text = nullptr;  // null when out of memory
  int bytes = 0;

  explicit Utf8Copy(sqlite3_value* from) : value(sqlite3_value_dup(from)) {
    if (value == nullptr) return;
    text = sqlite3_value_text(value.get());
    bytes = sqlite3_value_bytes(value.get());
  }
};

// Follows a format through the engine's printf, field by field: the flags, width, precision and
// size letters in the order the engine takes them, each '*' and each conversion taking the
// argument the engine's would. The engine stops at a conversion the SQL printf does not know,
// and so does this.
class FormatScan {
 public:
  FormatScan(int argc, sqlite3_value** argv) : argc_(argc), argv_(argv) {}

  // Whether a character conversion asks for more than `largest` characters: the engine's
  // answer is then NULL, which it reaches one character at a time.
  bool pads_past(const unsigned char* fmt, std::int64_t largest) {
    for (; *fmt != 0; ++fmt) {
      if (*fmt != '%') continue;
      unsigned char c = *++fmt;
      if (c == 0) break;
      int precision = -1;
      for (bool done = false; !done;) {
        if (std::string_view("-+ #!0,").find(static_cast<char>(c)) != std::string_view::npos) {
          // a flag
        } else if (c == 'l') {
          c = *++fmt;
          if (c == 'l') c = *++fmt;
          done = true;
        } else if (c >= '1' && c <= '9') {
          while ((c = *++fmt) >= '0' && c <= '9') {
          }
          if (c != '.' && c != 'l') {
            done = true;
          } else {
            --fmt;
          }
        } else if (c == '*') {
          next_int();  // the width: padding past the limit fails at once
          if ((c = fmt[1]) != '.' && c != 'l') {
            c = *++fmt;
            done = true;
          }
        } else if (c == '.') {
          c = *++fmt;
          if (c == '*') {
            precision = static_cast<int>(next_int());
            if (precision < 0) precision = precision >= -INT_MAX ? -precision : -1;
            c = *++fmt;
          } else {
            unsigned digits = 0;
            for (; c >= '0' && c <= '9'; c = *++fmt) digits = digits * 10 + (c - '0');
            precision = static_cast<int>(digits & 0x7fffffff);
          }
          if (c == 'l') {
            --fmt;
          } else {
            done = true;
          }
        } else {
          done = true;
        }
        if (!done && (c = *++fmt) == 0) break;
      }
      if (c == 0 || std::string_view("dsgzqQwcouxXfeEGin%pr").find(static_cast<char>(c)) == std::string_view::npos) {
        return false;  // the engine's printf ends here
      }
      if (c == 'c' && precision > largest) return true;
      if (c != 'n' && c != '%') ++next_;  // the conversion's own argument
    }
    return false;
  }

 private:
  std::int64_t next_int() { return next_ < argc_ ? sqlite3_value_int64(argv_[next_++]) : 0; }

  const int argc_;
  sqlite3_value** const argv_;
  int next_ = 0;
};

// The engine's constant factoring (SQLITE_FactorOutConst, which sqlite3.h does not name): a call
// whose arguments are all parameters is run once ahead of the row and its answer copied into the
// row, a second copy of an answer up to the length limit, which the engine's own printf in a
// page statement never holds. The formatter's connection runs without it.
constexpr int kFactorOutConstants = 0x0008;

sqlite3_stmt* statement_for(Formatter& formatter, int count) {
  sqlite3_stmt*& stmt = formatter.by_count[static_cast<std::size_t>(count)];
  if (stmt != nullptr) return stmt;
  if (formatter.engine == nullptr) {
    if (sqlite3_open_v2(":memory:", &formatter.engine, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
      return nullptr;
    }
    sqlite3_test_control(SQLITE_TESTCTRL_OPTIMIZATIONS, formatter.engine, kFactorOutConstants);
  }
  std::string sql = "SELECT printf(?1";
  for (int i = 2; i <= count; ++i) sql += ", ?" + std::to_string(i);
  sql += ")";
  sqlite3_prepare_v2(formatter.engine, sql.c_str(), -1, &stmt, nullptr);
  return stmt;
}

void fail_as(sqlite3_context* context, sqlite3* engine) {
  sqlite3_result_error(context, sqlite3_errmsg(engine), -1);
  sqlite3_result_error_code(context, sqlite3_errcode(engine));
}

void guarded_printf(sqlite3_context* context, int argc, sqlite3_value** argv) {
  if (StatementClock().out_of_time_at_call(argc, argv)) return stop_call(context);
  auto& formatter = *static_cast<Formatter*>(sqlite3_user_data(context));
  if (argc < 1 || argc >= static_cast<int>(formatter.by_count.size())) return;  // the engine's printf answers NULL
  const std::int64_t limit = sqlite3_limit(sqlite3_context_db_handle(context), SQLITE_LIMIT_LENGTH, -1);
  std::vector<Utf8Copy> copies;  // one per text or blob argument of a UTF-16 database
  const unsigned char* format;
  if (formatter.from_utf16) {
    copies.reserve(static_cast<std::size_t>(argc));
    format = copies.emplace_back(argv[0]).text;
  } else {
    format = sqlite3_value_text(argv[0]);
  }
  if (format == nullptr) return;
  if (FormatScan(argc - 1, argv + 1).pads_past(format, limit)) return sqlite3_result_null(context);
  sqlite3_stmt* stmt = statement_for(formatter, argc);
  if (stmt == nullptr) return sqlite3_result_error_nomem(context);
  // Room for a UTF-16 text's UTF-8 form, half again as long at most.
  sqlite3_limit(formatter.engine, SQLITE_LIMIT_LENGTH,
                static_cast<int>(formatter.from_utf16 ? limit + limit / 2 : limit));
  for (int i = 0; i < argc; ++i) {
    const int type = sqlite3_value_type(argv[i]);
    int rc;
    if (formatter.from_utf16 && (type == SQLITE_TEXT || type == SQLITE_BLOB)) {
      const Utf8Copy& copy = i == 0 ? copies.front() : copies.emplace_back(argv[i]);
      if (copy.text == nullptr) return sqlite3_result_error_nomem(context);
      rc = sqlite3_bind_text64(stmt, i + 1, reinterpret_cast<const char*>(copy.text),
                               static_cast<sqlite3_uint64>(copy.bytes), SQLITE_STATIC, SQLITE_UTF8);
    } else {
      rc = sqlite3_bind_value(stmt, i + 1, argv[i]);
    }
    if (rc != SQLITE_OK) {
      sqlite3_clear_bindings(stmt);
      return sqlite3_result_error_code(context, rc);
    }
  }
  if (sqlite3_step(stmt) == SQLITE_ROW) {
    sqlite3_value* result = sqlite3_column_value(stmt, 0);
    // The engine's printf builds its UTF-8 answer within the limit, or answers NULL.
    const bool reached_limit = sqlite3_value_type(result) == SQLITE_TEXT && sqlite3_value_bytes(result) >= limit;
    if (reached_limit) {
      sqlite3_result_null(context);
    } else {
      sqlite3_result_value(context, result);
    }
  } else {
    fail_as(context, formatter.engine);
  }
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
}

void forget(void* formatter) { delete static_cast<Formatter*>(formatter); }

}  // namespace

void guard_printf(sqlite3* db) {
  // The engine picks the form of the database's own encoding.
  struct Form {
    int encoding;
    bool utf16;
  };
  constexpr Form kForms[] = {{SQLITE_UTF8, false}, {SQLITE_UTF16LE, true}, {SQLITE_UTF16BE, true}};
  for (const Form& form : kForms) {
    auto* formatter = new Formatter(form.utf16);
    const int flags = form.encoding | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    // Both names share the formatter; the first frees it with the connection.
    sqlite3_create_function_v2(db, "printf", -1, flags, formatter, guarded_printf, nullptr, nullptr, forget);
    sqlite3_create_function_v2(db, "format", -1, flags, formatter, guarded_printf, nullptr, nullptr, nullptr);
  }
}

}  // namespace db
