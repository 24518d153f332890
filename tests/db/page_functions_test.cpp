// The guarded string functions of a page connection against the engine's own: the same answer
// (type, bytes, or failure) for every argument, and linear time where the engine's single call
// grows with (value length) x (pattern length).

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <random>
#include <string>
#include <vector>

#include "db/page_guard.hpp"
#include "db_test_support.hpp"

namespace {

using db_test::exec;
using db_test::scalar;

// An in-memory connection, guarded as page connections are, or the engine's plain one.
struct Connection {
  sqlite3* db = nullptr;
  explicit Connection(bool guarded) {
    sqlite3_open(":memory:", &db);
    if (guarded) db::guard_page_connection(db);
  }
  ~Connection() { sqlite3_close(db); }
};

// A function's answer, told apart to the byte: its type and bytes, or its failure.
std::string answer(sqlite3* db, const std::string& sql, const std::vector<sqlite3_value*>& arguments) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return "prepare: " + std::string(sqlite3_errmsg(db));
  for (std::size_t i = 0; i < arguments.size(); ++i) sqlite3_bind_value(stmt, static_cast<int>(i) + 1, arguments[i]);
  std::string out;
  if (sqlite3_step(stmt) == SQLITE_ROW) {
    const int type = sqlite3_column_type(stmt, 0);
    out = std::to_string(type) + ":";
    if (type != SQLITE_NULL) {
      const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, 0));
      out.append(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0)));
    }
  } else {
    out = "error " + std::to_string(sqlite3_errcode(db)) + ": " + sqlite3_errmsg(db);
  }
  sqlite3_finalize(stmt);
  return out;
}

// Values that hit the engine's corners: NULL, numbers, blobs, and text over a small alphabet
// of wildcards, lead bytes with and without their continuation bytes, stray continuation
// bytes and zero bytes.
class Values {
 public:
  explicit Values(sqlite3* db) : db_(db) {}
  ~Values() {
    for (sqlite3_value* value : made_) sqlite3_value_free(value);
  }

  sqlite3_value* any(std::mt19937& random, const std::vector<std::string>& alphabet) {
    switch (std::uniform_int_distribution<int>(0, 11)(random)) {
      case 0: return make("SELECT NULL", {});
      case 1: return make("SELECT ?1", {std::to_string(std::uniform_int_distribution<int>(-6, 6)(random))}, true);
      case 2: return make("SELECT 2.5", {});
      case 3: return make("SELECT CAST(?1 AS BLOB)", {text(random, alphabet)});
      default: return make("SELECT CAST(?1 AS TEXT)", {text(random, alphabet)});
    }
  }

 private:
  static std::string text(std::mt19937& random, const std::vector<std::string>& alphabet) {
    std::string out;
    const int length = std::uniform_int_distribution<int>(0, 7)(random);
    for (int i = 0; i < length; ++i) out += alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(random)];
    return out;
  }

  sqlite3_value* make(const char* sql, const std::vector<std::string>& bound, bool integer = false) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr);
    for (std::size_t i = 0; i < bound.size(); ++i) {
      if (integer) {
        sqlite3_bind_int64(stmt, 1, std::stoll(bound[i]));
      } else {
        sqlite3_bind_blob(stmt, static_cast<int>(i) + 1, bound[i].data(), static_cast<int>(bound[i].size()), SQLITE_TRANSIENT);
      }
    }
    sqlite3_step(stmt);
    sqlite3_value* value = sqlite3_value_dup(sqlite3_column_value(stmt, 0));
    sqlite3_finalize(stmt);
    made_.push_back(value);
    return value;
  }

  sqlite3* db_;
  std::vector<sqlite3_value*> made_;
};

const std::vector<std::string> kTextAlphabet = {"a", "b", "A", " ", "\xc3", "\xc3\xa9", "\xa9", "\x80",
                                                "\xe2\x82\xac", "\xef\xbf\xbf", std::string(1, '\0')};
const std::vector<std::string> kPatternAlphabet = {"a", "b", "A", "%", "_", "*", "?", "[", "]", "^",
                                                   "-", "\\", "\xc3\xa9", "\x80", "\xc3"};
// Mostly runs of eight bytes, which the collations compare a word at a time: runs that fold alike,
// high bytes whose low seven bits are capitals, the bytes beside the capitals, zero bytes and
// trailing spaces; a few single bytes shift the runs against each other.
const std::vector<std::string> kCollationAlphabet = {
    "abcdefgh", "ABCDEFGH", "aBcDeFgH", "abcd\xc1" "fgh", "ABCD\xe1" "FGH", "abc@[`{h", "ABC@[`{H",
    std::string("abc\0efgh", 8), std::string("ABC\0EFGH", 8), "        ", "ABCDEFGH", " ", "Z", std::string(1, '\0')};

TEST(PageFunctions, AnswerAsTheEnginesOwn) {
  struct Case {
    std::string sql;
    const std::vector<std::string>& alphabet;
  };
  const Case cases[] = {
      {"SELECT length(?1)", kTextAlphabet},
      {"SELECT substr(?1, ?2)", kTextAlphabet},
      {"SELECT substr(?1, ?2, ?3)", kTextAlphabet},
      {"SELECT substring(?1, ?2, ?3)", kTextAlphabet},
      {"SELECT instr(?1, ?2)", kTextAlphabet},
      {"SELECT replace(?1, ?2, ?3)", kTextAlphabet},
      {"SELECT trim(?1)", kTextAlphabet},
      {"SELECT trim(?1, ?2)", kTextAlphabet},
      {"SELECT ltrim(?1, ?2)", kTextAlphabet},
      {"SELECT rtrim(?1, ?2)", kTextAlphabet},
      {"SELECT ltrim(?1)", kTextAlphabet},
      {"SELECT soundex(?1)", kPatternAlphabet},
      {"SELECT ?2 LIKE ?1", kPatternAlphabet},
      {"SELECT ?2 LIKE ?1 ESCAPE ?3", kPatternAlphabet},
      {"SELECT like(?1, ?2, ?3)", kTextAlphabet},
      {"SELECT ?2 GLOB ?1", kPatternAlphabet},
      {"SELECT (?1 > ?2 COLLATE NOCASE) - (?1 < ?2 COLLATE NOCASE)", kCollationAlphabet},
      {"SELECT (?1 > ?2 COLLATE RTRIM) - (?1 < ?2 COLLATE RTRIM)", kCollationAlphabet},
  };
  Connection engine(false);
  Connection guarded(true);
  Values values(engine.db);
  std::mt19937 random(20261217);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    const int count = c.sql.find("?3") != std::string::npos ? 3 : c.sql.find("?2") != std::string::npos ? 2 : 1;
    int differences = 0;
    for (int round = 0; round < 2500 && differences < 5; ++round) {
      std::vector<sqlite3_value*> arguments;
      for (int i = 0; i < count; ++i) arguments.push_back(values.any(random, c.alphabet));
      const std::string expected = answer(engine.db, c.sql, arguments);
      const std::string got = answer(guarded.db, c.sql, arguments);
      if (got != expected) {
        ++differences;
        std::string shown;
        for (auto* argument : arguments) shown += answer(engine.db, "SELECT quote(?1)", {argument}) + "  ";
        ADD_FAILURE() << "arguments " << shown << "\n engine:  " << expected << "\n guarded: " << got;
      }
    }
  }
}

// PRAGMA case_sensitive_like switches the guarded like() as the engine's own, whatever way
// the value is spelt.
TEST(PageFunctions, CaseSensitiveLikeSwitchesAsTheEnginesOwn) {
  Connection engine(false);
  Connection guarded(true);
  const char* values[] = {"1", "off", "on", "no", "yes", "0", "true", "false", "'On'", "256", "2", "0x1",
                          "full", "1", "extra", "-1", "1", "bogus", "'yes'"};
  for (const char* value : values) {
    SCOPED_TRACE(value);
    const std::string pragma = std::string("PRAGMA case_sensitive_like = ") + value;
    ASSERT_EQ(exec(engine.db, pragma), SQLITE_OK);
    ASSERT_EQ(exec(guarded.db, pragma), SQLITE_OK) << sqlite3_errmsg(guarded.db);
    for (const char* sql : {"SELECT 'a' LIKE 'A'", "SELECT like('%B', 'ab', '\\')", "SELECT 'ÿ' LIKE 'Ÿ'"}) {
      EXPECT_EQ(scalar(guarded.db, sql), scalar(engine.db, sql)) << sql;
    }
  }
}

// like() is deterministic until PRAGMA case_sensitive_like first runs, then no longer, as the
// engine registers its own: an index, a generated column or a CHECK on like() is refused from
// then on, so none comes to depend on the connection's case setting.
TEST(PageFunctions, LikeStopsBeingDeterministicOnceCaseSensitiveLikeRuns) {
  Connection engine(false);
  Connection guarded(true);
  const char* statements[] = {
      "CREATE TABLE t (x)",
      "CREATE INDEX before_pragma ON t (x LIKE 'a%')",
      "PRAGMA case_sensitive_like = on",
      "CREATE INDEX i ON t (x LIKE 'a%')",
      "CREATE TABLE g (x, y AS (x LIKE 'a%'))",
      "CREATE TABLE c (x CHECK (x LIKE 'a%'))",
      "PRAGMA case_sensitive_like = off",
      "CREATE INDEX i2 ON t (like('a%', x, '!'))",
      "INSERT INTO t VALUES ('ABC'), ('abc')",
      "SELECT count(*) FROM t WHERE x LIKE 'a%'",
      "PRAGMA integrity_check",
  };
  for (const char* sql : statements) {
    EXPECT_EQ(answer(guarded.db, sql, {}), answer(engine.db, sql, {})) << sql;
  }
}

std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Inputs on which one engine call runs for hours: each answers at once, and right.
TEST(PageFunctions, SuperLinearCallsTakeLinearTime) {
  struct Case {
    std::string sql;
    std::string expected;
  };
  // 8 Mi of '0', a pattern of 2 Mi of '0' then '1'; the same in two-byte characters.
  const std::string a = "hex(zeroblob(4194304))";
  const std::string ab = "hex(zeroblob(1048576)) || '1'";
  const std::string e = "replace(hex(zeroblob(1048576)), '00000000', '" + repeated("é", 16) + "')";
  const std::string ue = "replace(hex(zeroblob(262144)), '00000000', '" + repeated("ü", 16) + "') || 'é'";
  const Case cases[] = {
      {"SELECT instr(" + a + ", " + ab + ")", "0"},
      {"SELECT instr(" + a + " || '1', " + ab + ")", "6291457"},
      {"SELECT instr(CAST(" + a + " AS BLOB), CAST(" + ab + " AS BLOB))", "0"},
      {"SELECT instr(" + e + ", " + ue + ")", "0"},
      {"SELECT length(replace(" + a + ", " + ab + ", 'x'))", "8388608"},
      {"SELECT length(replace(" + a + " || '1', " + ab + ", 'x'))", "6291457"},
      {"SELECT length(trim(" + a + ", printf('%.*c%s', 2097152, 'b', '0')))", "0"},
      {"SELECT length(rtrim('x' || " + e + ", " + ue + "))", "1"},
      {"SELECT length(ltrim(" + e + ", " + ue + "))", "0"},
  };
  Connection guarded(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(scalar(guarded.db, c.sql), c.expected);
  }
}

// Calls at the edges of the engine's own: printf's widths and precisions, a trim set longer than
// the engine takes, and printf in a UTF-16 database, where the engine reads every text and blob
// argument as UTF-8 converted from the database's encoding.
TEST(PageFunctions, AnswerAsTheEnginesOwnAtTheEdges) {
  struct Case {
    const char* encoding;
    int length_limit;  // 0: the page connection's own
    std::string setup;
    std::string sql;
  };
  // 1100 euro signs: 2200 bytes in UTF-16, 3300 in UTF-8.
  const std::string euros =
      "CREATE TABLE t (x); INSERT INTO t WITH RECURSIVE r(s, n) AS "
      "(SELECT '€', 1 UNION ALL SELECT s || '€', n + 1 FROM r WHERE n < 1100) SELECT s FROM r WHERE n = 1100";
  const std::string hello = "CREATE TABLE t (b); INSERT INTO t VALUES (CAST('Hello' AS BLOB))";
  const Case cases[] = {
      {"UTF-8", 0, "", "SELECT printf('%*d', -2147483648, 5)"},
      {"UTF-8", 0, "", "SELECT printf('%.*s', -2147483648, 'abc')"},
      {"UTF-8", 0, "", "SELECT printf('%*d|%.*s', 100000000, 5, 100000000, 'abc')"},
      {"UTF-8", 0, "", "SELECT printf('%.*c', 100000000, 'x')"},
      {"UTF-8", 0, "", "SELECT printf('ab%y%.*c', 1, 100000000)"},
      {"UTF-8", 12000, "", "SELECT trim('abc', printf('%.1001c', 'x'))"},
      {"UTF-8", 12000, "", "SELECT rtrim('abc', printf('%.1000c', 'x') || 'é')"},
      {"UTF-8", 12000, "", "SELECT ltrim('xabc', printf('%.1001c', 'x'))"},
      {"UTF-16le", 0, hello, "SELECT printf('%s', b) FROM t"},
      {"UTF-16be", 0, hello, "SELECT printf('%s|%d', b, b) FROM t"},
      {"UTF-16le", 3000, euros, "SELECT printf('%.2s', x) FROM t"},
      {"UTF-16be", 3000, euros, "SELECT printf('%s', x) FROM t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.encoding) + ": " + c.sql);
    Connection engine(false);
    Connection guarded(true);
    const int limit = c.length_limit != 0 ? c.length_limit : db::kLargestValue;
    for (sqlite3* db : {engine.db, guarded.db}) {
      ASSERT_EQ(exec(db, std::string("PRAGMA encoding = '") + c.encoding + "'"), SQLITE_OK);
      sqlite3_limit(db, SQLITE_LIMIT_LENGTH, limit);
      ASSERT_EQ(exec(db, c.setup), SQLITE_OK) << sqlite3_errmsg(db);
    }
    EXPECT_EQ(answer(guarded.db, c.sql, {}), answer(engine.db, c.sql, {}));
  }
}

// The engine finds a collation by its name: an index that the engine's own NOCASE and RTRIM put
// in order is used by the guarded ones as before, answers as before, and stays in order as they
// write to it.
TEST(PageFunctions, IndexesOfTheEnginesCollationsStayUsedAndInOrder) {
  db_test::ScratchDir dir;
  const std::string file = (dir.path() / "notes.db").string();
  struct File {
    sqlite3* db = nullptr;
    File(const std::string& path, bool guarded) {
      sqlite3_open(path.c_str(), &db);
      if (guarded) db::guard_page_connection(db);
    }
    ~File() { sqlite3_close(db); }
  };
  {
    File written(file, false);
    ASSERT_EQ(exec(written.db,
                   "CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT COLLATE NOCASE, w TEXT);"
                   "CREATE INDEX t_v ON t (v); CREATE INDEX t_w ON t (w COLLATE RTRIM);"
                   "INSERT INTO t (v, w) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)"
                   " SELECT printf('%s%d', CASE i % 3 WHEN 0 THEN 'Abc' WHEN 1 THEN 'aBC' ELSE '[x]' END, i % 50),"
                   " printf('w%d%.*c', i % 40, i % 3, ' ') FROM n"),
              SQLITE_OK);
  }
  File engine(file, false);
  File guarded(file, true);
  const std::string plans[] = {
      "SELECT count(*) FROM t WHERE v = 'ABC7'",
      "SELECT count(*) FROM t WHERE v > 'abc3' AND v < '[X]2'",
      "SELECT group_concat(k) FROM (SELECT k FROM t ORDER BY v, k LIMIT 30)",
      "SELECT count(*) FROM t WHERE w = 'w7 ' COLLATE RTRIM",
      "SELECT group_concat(k) FROM (SELECT k FROM t ORDER BY w COLLATE RTRIM, k LIMIT 30)",
  };
  // The query plan's steps, one line each.
  const auto plan = [](sqlite3* db, const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    std::string steps;
    if (sqlite3_prepare_v2(db, ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &stmt, nullptr) != SQLITE_OK) return steps;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      steps += reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3));
      steps += '\n';
    }
    sqlite3_finalize(stmt);
    return steps;
  };
  for (const auto& sql : plans) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(plan(guarded.db, sql), plan(engine.db, sql));
    EXPECT_NE(plan(guarded.db, sql).find("USING"), std::string::npos) << plan(guarded.db, sql);
    EXPECT_EQ(scalar(guarded.db, sql), scalar(engine.db, sql));
  }
  EXPECT_EQ(scalar(guarded.db, "PRAGMA integrity_check"), "ok");
  ASSERT_EQ(exec(guarded.db,
                 "INSERT INTO t (v, w) SELECT upper(v) || 'é', w || '  ' FROM t WHERE k % 7 = 0;"
                 "UPDATE t SET v = lower(v), w = rtrim(w) WHERE k % 5 = 0; REINDEX"),
            SQLITE_OK)
      << sqlite3_errmsg(guarded.db);
  EXPECT_EQ(scalar(engine.db, "PRAGMA integrity_check"), "ok");
}

}  // namespace
