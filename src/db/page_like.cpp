#include "db/page_like.hpp"

#include <cstdint>
#include <cstring>

#include "db/engine_text.hpp"
#include "db/page_functions.hpp"
#include "db/statement_clock.hpp"

namespace db {
namespace {

using engine_text::read_char;
using engine_text::skip_char;

struct Wildcards {
  std::uint32_t all;    // '*' or '%'; 0 when it is the escape
  std::uint32_t one;    // '?' or '_'; 0 when it is the escape
  std::uint32_t set;    // '[' or 0
  bool no_case;
};

constexpr Wildcards kGlob{'*', '?', '[', false};
constexpr Wildcards kLike{'%', '_', 0, true};
constexpr Wildcards kCaseSensitiveLike{'%', '_', 0, false};

enum class Outcome { match, no_match, no_wildcard_match, stopped };

// The engine's pattern comparison; `other` is the escape character (like) or '[' (glob).
// "no wildcard match" ends every search above it at once, which keeps the engine's matching
// from going exponential; a stop does too.
class Matcher {
 public:
  Matcher(const Wildcards& wildcards, std::uint32_t other) : w_(wildcards), other_(other) {}

  Outcome compare(const unsigned char* pattern, const unsigned char* text) {
    std::uint32_t c;
    std::uint32_t c2;
    const unsigned char* escaped = nullptr;  // one past the last escaped pattern character
    while ((c = read_char(pattern)) != 0) {
      if (clock_.out_of_time_after(1)) return Outcome::stopped;
      if (c == w_.all) {
        while ((c = read_char(pattern)) == w_.all || (c == w_.one && w_.one != 0)) {
          if (c == w_.one && read_char(text) == 0) return Outcome::no_wildcard_match;
        }
        if (c == 0) return Outcome::match;
        if (c == other_) {
          if (w_.set == 0) {
            c = read_char(pattern);
            if (c == 0) return Outcome::no_wildcard_match;
          } else {
            // "[...]" right after the '*': try it at every character.
            while (*text != 0) {
              const Outcome outcome = compare(pattern - 1, text);
              if (outcome != Outcome::no_match) return outcome;
              skip_char(text);
            }
            return Outcome::no_wildcard_match;
          }
        }
        return after_wildcard(c, pattern, text);
      }
      if (c == other_) {
        if (w_.set == 0) {
          c = read_char(pattern);
          if (c == 0) return Outcome::no_match;
          escaped = pattern;
        } else {
          if (!in_set(pattern, text)) return Outcome::no_match;
          continue;
        }
      }
      c2 = read_char(text);
      if (c == c2) continue;
      if (w_.no_case && engine_text::ascii_lower(c) == engine_text::ascii_lower(c2) && c < 0x80 && c2 < 0x80) continue;
      if (c == w_.one && pattern != escaped && c2 != 0) continue;
      return Outcome::no_match;
    }
    return *text == 0 ? Outcome::match : Outcome::no_match;
  }

 private:
  // After a '*': `c`, the pattern's next character, is sought in the text and the rest of the
  // pattern compared from each place it is found.
  Outcome after_wildcard(std::uint32_t c, const unsigned char* pattern, const unsigned char* text) {
    if (c < 0x80) {
      char stop[3] = {static_cast<char>(c), 0, 0};
      if (w_.no_case) {
        stop[0] = static_cast<char>(engine_text::ascii_upper(c));
        stop[1] = static_cast<char>(engine_text::ascii_lower(c));
      }
      while (true) {
        const std::size_t skipped = std::strcspn(reinterpret_cast<const char*>(text), stop);
        text += skipped;
        if (*text == 0) break;
        ++text;
        if (clock_.out_of_time_after(skipped)) return Outcome::stopped;
        const Outcome outcome = compare(pattern, text);
        if (outcome != Outcome::no_match) return outcome;
      }
    } else {
      std::uint32_t c2;
      while ((c2 = read_char(text)) != 0) {
        if (c2 != c) continue;
        const Outcome outcome = compare(pattern, text);
        if (outcome != Outcome::no_match) return outcome;
      }
    }
    return Outcome::no_wildcard_match;
  }

  // A glob "[...]" at `pattern` (past the '[') against the text's next character; moves both.
  bool in_set(const unsigned char*& pattern, const unsigned char*& text) {
    std::uint32_t prior = 0;
    bool seen = false;
    bool invert = false;
    const std::uint32_t c = read_char(text);
    if (c == 0) return false;
    std::uint32_t c2 = read_char(pattern);
    if (c2 == '^') {
      invert = true;
      c2 = read_char(pattern);
    }
    if (c2 == ']') {
      if (c == ']') seen = true;
      c2 = read_char(pattern);
    }
    while (c2 != 0 && c2 != ']') {
      if (c2 == '-' && pattern[0] != ']' && pattern[0] != 0 && prior > 0) {
        c2 = read_char(pattern);
        if (c >= prior && c <= c2) seen = true;
        prior = 0;
      } else {
        if (c == c2) seen = true;
        prior = c2;
      }
      c2 = read_char(pattern);
    }
    return c2 != 0 && seen != invert;
  }

  const Wildcards w_;
  const std::uint32_t other_;
  StatementClock clock_;
};

// Characters of a text up to its first zero byte.
int char_count(const unsigned char* z) {
  int count = 0;
  while (*z != 0) {
    skip_char(z);
    ++count;
  }
  return count;
}

}  // namespace

void guarded_like(sqlite3_context* context, int argc, sqlite3_value** argv) {
  if (StatementClock().out_of_time_at_call(argc, argv)) return stop_call(context);
  const auto* functions = static_cast<const PageFunctions*>(sqlite3_user_data(context));
  Wildcards wildcards = functions == nullptr               ? kGlob
                        : functions->case_sensitive_like ? kCaseSensitiveLike
                                                         : kLike;
  // The engine is built to match no blob.
  if (sqlite3_value_type(argv[0]) == SQLITE_BLOB || sqlite3_value_type(argv[1]) == SQLITE_BLOB) {
    sqlite3_result_int(context, 0);
    return;
  }
  const int pattern_bytes = sqlite3_value_bytes(argv[0]);
  if (pattern_bytes > sqlite3_limit(sqlite3_context_db_handle(context), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1)) {
    sqlite3_result_error(context, "LIKE or GLOB pattern too complex", -1);
    return;
  }
  std::uint32_t escape = wildcards.set;
  if (argc == 3) {
    const unsigned char* escape_text = sqlite3_value_text(argv[2]);
    if (escape_text == nullptr) return;
    if (char_count(escape_text) != 1) {
      sqlite3_result_error(context, "ESCAPE expression must be a single character", -1);
      return;
    }
    escape = read_char(escape_text);
    if (escape == wildcards.all) wildcards.all = 0;
    if (escape == wildcards.one) wildcards.one = 0;
  }
  const unsigned char* pattern = sqlite3_value_text(argv[0]);
  const unsigned char* text = sqlite3_value_text(argv[1]);
  if (pattern == nullptr || text == nullptr) return;
  const Outcome outcome = Matcher(wildcards, escape).compare(pattern, text);
  if (outcome == Outcome::stopped) return stop_call(context);
  sqlite3_result_int(context, outcome == Outcome::match ? 1 : 0);
}

bool case_sensitive_like(const char* value) {
  // The engine itself reads the value, on a connection of its own: its reading of on, off,
  // yes, numbers and the rest is then exactly its own.
  sqlite3* engine = nullptr;
  bool sensitive = false;
  if (sqlite3_open_v2(":memory:", &engine, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK) {
    char* sql = sqlite3_mprintf("PRAGMA case_sensitive_like = %Q", value);
    sqlite3_stmt* probe = nullptr;
    if (sql != nullptr && sqlite3_exec(engine, sql, nullptr, nullptr, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(engine, "SELECT 'a' LIKE 'A'", -1, &probe, nullptr) == SQLITE_OK &&
        sqlite3_step(probe) == SQLITE_ROW) {
      sensitive = sqlite3_column_int(probe, 0) == 0;
    }
    sqlite3_finalize(probe);
    sqlite3_free(sql);
  }
  sqlite3_close_v2(engine);
  return sensitive;
}

}  // namespace db
