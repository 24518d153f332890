// Page databases through their manager: names, parameters, rows, what page SQL may not do,
// stopping statements, closing what the page left open.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/base64.hpp"
#include "db/commands.hpp"
#include "db/manager.hpp"
#include "db_test_support.hpp"

namespace {

using namespace db_test;
using json = nlohmann::json;
using namespace std::chrono_literals;

// Never ends: counts a sequence without end.
const std::string kEndless = "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r) SELECT count(*) FROM r";
// Never ends either, but first writes a row, so the database's journal shows that it runs.
const std::string kEndlessWriter =
    "INSERT INTO t WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r) SELECT i FROM r WHERE i = 1";

// Waits, for a minute at most, until `condition` holds.
template <class Condition>
bool eventually(Condition condition) {
  for (auto until = std::chrono::steady_clock::now() + 60s; !condition();) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Waits, for a minute at most, until `path` exists.
bool appears(const std::filesystem::path& path) {
  for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
    if (std::filesystem::exists(path)) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// The failure's text; "(none)" when the call succeeded.
template <class T>
std::string error_of(const std::expected<T, std::string>& answer) {
  return answer ? "(none)" : answer.error();
}

// The failure's cause without the step it failed in: on a loaded machine a long statement may
// reach its limit while it is still being prepared.
template <class T>
std::string cause_of(const std::expected<T, std::string>& answer) {
  const std::string error = error_of(answer);
  const auto step_end = error.find(": ");
  return step_end == std::string::npos ? error : error.substr(step_end + 2);
}

std::array<std::uint8_t, 32> test_key() {
  std::array<std::uint8_t, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  return key;
}

// The host's statement limit, grown by the build's slowness (a sanitizer build's time factor),
// for tests whose statements must reach another limit first.
const db::Limits kSlowBuildLimits{.statement = db::kStatementLimit * PELLUCOR_TEST_TIME_FACTOR};

class DbManagerTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  db::DbManager manager{dir.path(), test_key(), {}, kSlowBuildLimits};

  json run(const std::string& sql, json params = json::array(), const std::string& name = "notes.db") {
    auto answer = manager.execute(name, sql, std::move(params));
    EXPECT_TRUE(answer.has_value()) << sql << ": " << answer.error();
    return answer ? json(*answer) : json();
  }
  json rows(const std::string& sql, json params = json::array(), const std::string& name = "notes.db") {
    auto answer = manager.query(name, sql, std::move(params));
    EXPECT_TRUE(answer.has_value()) << sql << ": " << answer.error();
    return answer ? json(*answer) : json();
  }
  void SetUp() override { ASSERT_TRUE(manager.open("notes.db").has_value()); }
};

TEST_F(DbManagerTest, OpenCreatesAnEncryptedFileAndReopeningKeepsTheConnection) {
  EXPECT_TRUE(std::filesystem::exists(dir / "notes.db"));
  run("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)");
  run("BEGIN");
  run("INSERT INTO t (v) VALUES ('inside')");
  EXPECT_TRUE(manager.open("notes.db").has_value());
  run("COMMIT");  // still the same connection with its transaction
  EXPECT_EQ(rows("SELECT v FROM t"), json::parse(R"([{"v":"inside"}])"));
  EXPECT_EQ(read_file(dir / "notes.db").find("inside"), std::string::npos);
  manager.close("notes.db");
  auto raw = db::open_encrypted(dir / "notes.db", kK00);
  ASSERT_TRUE(raw.has_value()) << raw.error();
}

TEST_F(DbManagerTest, NamesThatAreNotPlainFileNamesAreRefused) {
  const std::vector<std::string> names = {"", ".", "..", "a/b", "../escape.db", "/tmp/abs.db", std::string("a\0b", 3)};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    auto answer = manager.open(name);
    ASSERT_FALSE(answer.has_value());
    EXPECT_NE(answer.error().find("'" + name + "'"), std::string::npos) << answer.error();
    EXPECT_NE(answer.error().find("plain file name"), std::string::npos);
  }
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 1u);  // notes.db only
  EXPECT_FALSE(std::filesystem::exists(dir.path().parent_path() / "escape.db"));
  EXPECT_FALSE(std::filesystem::exists("/tmp/abs.db"));
}

// A link planted at a database's name, dangling or not, never has the database made or opened
// where it points.
TEST_F(DbManagerTest, ALinkAtADatabasesNameIsNotFollowed) {
  const auto outside = dir.path().parent_path() / ("outside-" + std::to_string(::getpid()));
  std::filesystem::create_directories(outside);
  ASSERT_TRUE(manager.open("kept.db"));
  manager.close("kept.db");
  std::filesystem::rename(dir.path() / "kept.db", outside / "kept.db");
  std::filesystem::create_symlink(outside / "kept.db", dir.path() / "kept.db");
  std::filesystem::create_symlink(outside / "new.db", dir.path() / "new.db");
  for (const std::string name : {"kept.db", "new.db"}) {
    auto opened = manager.open(name);
    ASSERT_FALSE(opened) << name;
    EXPECT_EQ(opened.error(), "cannot open database '" + name + "': a symbolic link is at its name in the data folder");
  }
  EXPECT_FALSE(std::filesystem::exists(outside / "new.db"));
  std::filesystem::remove_all(outside);
}

TEST_F(DbManagerTest, NotOpenAndCloseAnswers) {
  EXPECT_EQ(manager.execute("other.db", "SELECT 1", json::array()).error(),
            "database 'other.db' is not open; call db_open first");
  EXPECT_EQ(manager.query("other.db", "SELECT 1", json::array()).error(),
            "database 'other.db' is not open; call db_open first");
  manager.close("other.db");
  manager.close("notes.db");
  EXPECT_FALSE(manager.query("notes.db", "SELECT 1", json::array()).has_value());
}

TEST_F(DbManagerTest, ParametersBindByTheTable) {
  run("CREATE TABLE p (v)");
  const json params = json::parse(R"([true, 18446744073709551615, 1.5, null, -9223372036854775808, "text",
                                      {"bytes": "AAEC", "other": 1}, {"bytes": ""}])");
  for (const auto& param : params) run("INSERT INTO p VALUES (?1)", json::array({param}));
  EXPECT_EQ(rows("SELECT typeof(v) AS t, quote(v) AS q FROM p ORDER BY rowid"), json::parse(R"([
      {"t":"integer","q":"1"}, {"t":"real","q":"1.84467440737095516156e+19"}, {"t":"real","q":"1.5"},
      {"t":"null","q":"NULL"}, {"t":"integer","q":"-9223372036854775808"}, {"t":"text","q":"'text'"},
      {"t":"blob","q":"X'000102'"}, {"t":"blob","q":"X''"}])"));
  EXPECT_EQ(rows("SELECT v FROM p WHERE typeof(v) = 'real' AND v > 1e19")[0]["v"].get<double>(), 18446744073709551616.0);
  EXPECT_EQ(rows("SELECT v FROM p WHERE typeof(v) = 'blob' ORDER BY length(v) DESC"),
            json::parse(R"([{"v":{"bytes":"AAEC"}},{"v":{"bytes":""}}])"));
}

struct RefusedCase {
  json params;
  std::string error;
};

TEST_F(DbManagerTest, RefusedParametersAndCountsCarryTheirTexts) {
  const std::vector<RefusedCase> cases = {
      {json::parse("[[1]]"), "array is not a valid SQL parameter"},
      {json::parse(R"([{"data": "AA=="}])"), "expected { bytes: string } for a BLOB parameter"},
      {json::parse(R"([{"bytes": 12}])"), "expected { bytes: string } for a BLOB parameter"},
      {json::parse(R"([{"bytes": "A"}])"), common::base64_decode("A").error()},
      {json::parse("[1]"), "failed to execute query: Wrong number of parameters passed to query. Got 1, needed 2"},
      {json::parse("[1, 2, 3]"), "failed to execute query: Wrong number of parameters passed to query. Got 3, needed 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params.dump());
    EXPECT_EQ(manager.query("notes.db", "SELECT ?1 + ?2", c.params).error(), c.error);
  }
  EXPECT_EQ(manager.execute("notes.db", "SELECT ?1", json::array()).error(),
            "failed to execute statement: Wrong number of parameters passed to query. Got 0, needed 1");
}

TEST_F(DbManagerTest, RowsAndValues) {
  EXPECT_EQ(rows("SELECT 1 AS b, 2 AS a, 3 AS b").dump(), R"([{"a":2,"b":3}])");
  EXPECT_EQ(rows("SELECT 1e999 AS inf, -1e999 AS ninf, 0.25 AS r, CAST(x'41ff42' AS TEXT) AS t, NULL AS n"),
            json::parse(R"([{"inf":null,"ninf":null,"r":0.25,"t":"A\uFFFDB","n":null}])"));
  run("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)");
  EXPECT_EQ(run("INSERT INTO t (v) VALUES ('a'), ('b'); INSERT INTO t (v) VALUES ('never')"),
            json::parse(R"({"changes":2,"lastInsertRowId":2})"));
  EXPECT_EQ(rows("SELECT count(*) AS n FROM t"), json::parse(R"([{"n":2}])"));
  EXPECT_EQ(run("SELECT * FROM t"), json::parse(R"({"changes":2,"lastInsertRowId":2})"));
  EXPECT_EQ(rows("DELETE FROM t WHERE id = 1"), json::array());
  EXPECT_EQ(rows("SELECT v FROM t"), json::parse(R"([{"v":"b"}])"));
}

// Rows of an endless query are built in memory: they stop at the ceiling, not when memory ends.
// The ceiling counts what the answer holds as JSON, tree and text, not only the values.
TEST_F(DbManagerTest, RowsStopAtTheirCeilingAndTheDatabaseStaysUsable) {
  const std::string numbers = "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < {}) ";
  const std::string ceiling = "failed to read row: the rows are larger than 67108864 bytes";
  struct Case {
    std::string sql;
    std::size_t rows;  // 0: refused at the ceiling
  };
  const Case cases[] = {
      {"WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r) SELECT zeroblob(1000000) AS b FROM r", 0},
      // A million small rows: 8 MB as numbers, far more as JSON.
      {fmt::format(fmt::runtime(numbers), 1000000) + "SELECT 1 AS \"\" FROM r", 0},
      {fmt::format(fmt::runtime(numbers), 100000) + "SELECT 1 AS \"\" FROM r", 100000},
      // Just under: 24 blobs of 1 MB, their Base64 in the tree and in the text about 64 MB.
      {fmt::format(fmt::runtime(numbers), 24) + "SELECT zeroblob(1000000) AS b FROM r", 24},
      {fmt::format(fmt::runtime(numbers), 26) + "SELECT zeroblob(1000000) AS b FROM r", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    auto answer = manager.query("notes.db", c.sql, json::array());
    if (c.rows == 0) {
      EXPECT_EQ(answer ? "" : answer.error(), ceiling);
    } else {
      ASSERT_TRUE(answer.has_value()) << answer.error();
      EXPECT_EQ(answer->size(), c.rows);
    }
  }
  EXPECT_EQ(rows("SELECT 1 AS one"), json::parse(R"([{"one":1}])"));
}

// Temporary tables, sorts and VACUUM's copy live in memory, within one budget for all databases.
TEST_F(DbManagerTest, TemporaryFilesStayWithinTheirBudget) {
  ASSERT_TRUE(manager.open("other.db").has_value());
  const std::string fill =
      "INSERT INTO scratch WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < {}) "
      "SELECT zeroblob(1000000) FROM r";
  const std::string full = "failed to execute statement: database or disk is full";
  for (const char* name : {"notes.db", "other.db"}) run("CREATE TEMP TABLE scratch (v)", json::array(), name);
  run(fmt::format(fmt::runtime(fill), 80));
  // The budget is shared: what one database holds, another cannot take.
  EXPECT_EQ(error_of(manager.execute("other.db", fmt::format(fmt::runtime(fill), 80), json::array())), full);
  EXPECT_EQ(error_of(manager.execute("notes.db", fmt::format(fmt::runtime(fill), 80), json::array())), full);
  // Given back when the table goes.
  run("DROP TABLE scratch");
  run(fmt::format(fmt::runtime(fill), 80), json::array(), "other.db");
  EXPECT_EQ(rows("SELECT count(*) AS n FROM scratch", json::array(), "other.db"), json::parse(R"([{"n":80}])"));
}

// No value grows past the length limit, and no function works long at building one.
TEST_F(DbManagerTest, ValuesStayWithinTheLengthLimit) {
  struct Case {
    std::string sql;
    std::string answer;  // the one value, or the error
  };
  const std::string too_big = "failed to read row: string or blob too big";
  const Case cases[] = {
      {"SELECT printf('%5.2f|%-3d|%q|%.*c|%s', 3.14159, 7, 'it''s', 3, 'x', NULL) AS v", " 3.14|7  |it''s|xxx|"},
      {"SELECT format('%d%%', 50) AS v", "50%"},
      {"SELECT length(printf('%.*c', 40000000, 'x')) AS v", "40000000"},
      // The engine's printf answers NULL for a value that would pass the limit.
      {"SELECT length(printf('%.*c', 900000000, 'x')) AS v", "null"},
      {"SELECT length(format('%.*c', -2147483647, 'x')) AS v", "null"},
      {"SELECT length(printf('%900000000d', 1)) AS v", "null"},
      {"SELECT length(printf('%s%.900000000c', 'a', 'x')) AS v", "null"},
      // Right at the limit, within the engine memory the page's statements have.
      {"SELECT length(printf('%.*c', 67108863, 'x')) AS v", "67108863"},
      {"SELECT length(format('%67108863d', 1)) AS v", "67108863"},
      {"SELECT length(replace(hex(zeroblob(33554431)), '0', 'x')) AS v", "67108862"},
      {"SELECT length(randomblob(67108865)) AS v", too_big},
      {"SELECT length(zeroblob(499999999)) AS v", too_big},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    auto answer = manager.query("notes.db", c.sql, json::array());
    const std::string got = !answer ? answer.error()
                            : (*answer)[0]["v"].is_string() ? (*answer)[0]["v"].get<std::string>()
                                                            : (*answer)[0]["v"].dump();
    EXPECT_EQ(got, c.answer);
  }
}

// Engine memory past its limit fails the statement, which frees it; the next one runs.
TEST_F(DbManagerTest, TheEnginesHeapHasALimit) {
  const std::string value = "CAST(zeroblob(60000000) AS TEXT)";
  EXPECT_EQ(error_of(manager.query("notes.db",
                                   fmt::format("SELECT {0} AS a, {0} AS b, {0} AS c, {0} AS d", value), json::array())),
            "failed to read row: out of memory");
  EXPECT_EQ(rows("SELECT typeof(" + value + ") AS t"), json::parse(R"([{"t":"text"}])"));
}

TEST_F(DbManagerTest, EngineFailuresCarryTheirPrefixes) {
  run("CREATE TABLE t (id INTEGER PRIMARY KEY)");
  run("INSERT INTO t VALUES (1)");
  EXPECT_EQ(manager.execute("notes.db", "SELEKT 1", json::array()).error(),
            "failed to prepare statement: near \"SELEKT\": syntax error");
  EXPECT_EQ(manager.execute("notes.db", "INSERT INTO t VALUES (1)", json::array()).error(),
            "failed to execute statement: UNIQUE constraint failed: t.id");
  EXPECT_EQ(manager.query("notes.db", "SELECT abs(-9223372036854775807 - 1)", json::array()).error(),
            "failed to read row: integer overflow");
  EXPECT_EQ(rows("SELECT count(*) AS n FROM t"), json::parse(R"([{"n":1}])"));  // still open and usable
}

TEST_F(DbManagerTest, PageSqlWritesNoFileOutsideItsDatabase) {
  const auto elsewhere = dir / "elsewhere";
  std::filesystem::create_directory(elsewhere);
  const std::string target = (elsewhere / "copy.db").string();
  run("CREATE TABLE t (v TEXT)");
  run("INSERT INTO t VALUES ('private words')");

  struct Case {
    bool query;  // db_query instead of db_execute
    std::string sql;
    json params;
    std::string error;  // empty: the statement runs
  };
  const std::string refused_at_prepare = "failed to prepare statement: not authorized";
  const Case cases[] = {
      {false, "ATTACH DATABASE '" + target + "' AS x", json::array(), refused_at_prepare},
      {false, "attach '" + target + "' as x", json::array(), refused_at_prepare},
      {false, "ATTACH '" + elsewhere.string() + "/' || 'copy.db' AS x", json::array(), refused_at_prepare},
      {false, "ATTACH ? AS x", json::array({target}), refused_at_prepare},
      {false, "ATTACH ':memory:' AS x", json::array(), refused_at_prepare},
      {true, "ATTACH '" + target + "' AS x", json::array(), refused_at_prepare},
      {false, "DETACH x", json::array(), refused_at_prepare},
      {false, "VACUUM INTO '" + target + "'", json::array(), "failed to execute statement: authorization denied"},
      {false, "vacuum main into ?", json::array({target}), "failed to execute statement: authorization denied"},
      {true, "VACUUM INTO '" + target + "'", json::array(), "failed to read row: authorization denied"},
      // Only the first statement of the text runs.
      {false, "SELECT 1; ATTACH '" + target + "' AS x", json::array(), ""},
      {false, "VACUUM", json::array(), ""},
      {false, "vacuum main", json::array(), ""},
      {false, "CREATE TEMP TABLE scratch (v)", json::array(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    auto answer = c.query ? manager.query("notes.db", c.sql, c.params)
                          : manager.execute("notes.db", c.sql, c.params);
    EXPECT_EQ(answer ? "" : answer.error(), c.error);
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  }
  EXPECT_EQ(rows("SELECT group_concat(name) AS names FROM pragma_database_list"),
            json::parse(R"([{"names":"main,temp"}])"));
  EXPECT_EQ(rows("SELECT v FROM t"), json::parse(R"([{"v":"private words"}])"));
  manager.close("notes.db");
  EXPECT_EQ(read_file(dir / "notes.db").find("private words"), std::string::npos);
  auto reopened = db::open_encrypted(dir / "notes.db", kK00);
  ASSERT_TRUE(reopened.has_value()) << reopened.error();
  EXPECT_EQ(scalar(reopened->get(), "SELECT v FROM t"), "private words");
}

TEST_F(DbManagerTest, ClosingWhatThePageLeftOpenRollsBackItsTransaction) {
  run("CREATE TABLE t (v)");
  ASSERT_TRUE(manager.open("a.db").has_value());
  run("CREATE TABLE u (v)", json::array(), "a.db");
  run("BEGIN");
  run("INSERT INTO t VALUES ('left open')");
  EXPECT_EQ(manager.open_names(), (std::vector<std::string>{"a.db", "notes.db"}));
  const auto a = manager.close_left_open("a.db");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->name, "a.db");
  EXPECT_FALSE(a->rolled_back);
  const auto notes = manager.close_left_open("notes.db");
  ASSERT_TRUE(notes);
  EXPECT_TRUE(notes->rolled_back);
  EXPECT_FALSE(manager.close_left_open("notes.db"));
  EXPECT_TRUE(manager.open_names().empty());
  EXPECT_FALSE(manager.query("notes.db", "SELECT 1", json::array()).has_value());
  ASSERT_TRUE(manager.open("notes.db").has_value());
  EXPECT_EQ(rows("SELECT count(*) AS n FROM t"), json::parse(R"([{"n":0}])"));
  EXPECT_FALSE(std::filesystem::exists(dir / "notes.db-journal"));
}

TEST_F(DbManagerTest, FilesOfAnotherKeyAreRefused) {
  {
    auto other = db::open_encrypted(dir / "foreign.db", kKFF);
    ASSERT_EQ(exec(other->get(), "CREATE TABLE t (v)"), SQLITE_OK);
  }
  EXPECT_EQ(manager.open("foreign.db").error(),
            "failed to open " + (dir / "foreign.db").string() +
                ": wrong key, or the file is not a SQLite3-Multiple-Ciphers database (file is not a database)");
  EXPECT_EQ(manager.execute("foreign.db", "SELECT 1", json::array()).error(),
            "database 'foreign.db' is not open; call db_open first");
}

TEST_F(DbManagerTest, PageSqlReachesNoNativeCodeKeyOrSchema) {
  run("CREATE TABLE t (id INTEGER PRIMARY KEY, body TEXT)");
  run("INSERT INTO t (body) VALUES ('kept words')");
  struct Case {
    bool query;
    std::string sql;
    json params;
    std::string error;  // empty: the statement runs
  };
  const std::string refused = "failed to prepare statement: not authorized";
  const std::string tokenizer = "failed to prepare statement: not authorized to use function: fts3_tokenizer";
  const Case cases[] = {
      // The address of a tokenizer inside libsqlite3, and a pointer the next fts3 table would call.
      {true, "SELECT hex(fts3_tokenizer('simple')) AS p", json::array(), tokenizer},
      {true, "SELECT FTS3_TOKENIZER('simple', x'4141414141414141')", json::array(),
       "failed to prepare statement: not authorized to use function: FTS3_TOKENIZER"},
      {false, "SELECT fts3_tokenizer('simple', ?1)", json::parse(R"([{"bytes": "QUFBQUFBQUE="}])"), tokenizer},
      {false, "CREATE VIRTUAL TABLE v3 USING fts3(tokenize=simple)", json::array(), ""},
      {true, "SELECT load_extension('libc.so.6')", json::array(),
       "failed to prepare statement: not authorized to use function: load_extension"},
      {false, "PRAGMA hexkey = '00'", json::array(), refused},
      {false, "PRAGMA writable_schema = ON", json::array(), ""},
      {false, "UPDATE sqlite_master SET sql = 'CREATE TABLE t (' WHERE name = 't'", json::array(),
       "failed to prepare statement: table sqlite_master may not be modified"},
      {false, "PRAGMA writable_schema = RESET", json::array(), ""},
      // What pages keep using: full-text tables with the built-in tokenizers, kept in step by a
      // trigger and read through a view, temporary tables and VACUUM.
      {false, "CREATE VIRTUAL TABLE f5 USING fts5(body, content='t', content_rowid='id', tokenize='porter unicode61')",
       json::array(), ""},
      {false, "CREATE TRIGGER t_f5 AFTER INSERT ON t BEGIN INSERT INTO f5 (rowid, body) VALUES (new.id, new.body); END",
       json::array(), ""},
      {false, "CREATE VIRTUAL TABLE f4 USING fts4(body, tokenize=porter)", json::array(), ""},
      {false, "CREATE TRIGGER t_f4 AFTER INSERT ON t BEGIN INSERT INTO f4 (docid, body) VALUES (new.id, new.body); END",
       json::array(), ""},
      {false, "CREATE VIEW found AS SELECT docid FROM f4 WHERE f4 MATCH 'world'", json::array(), ""},
      {false, "INSERT INTO t (body) VALUES ('hello worlds')", json::array(), ""},
      {false, "CREATE TEMP TABLE scratch (v)", json::array(), ""},
      {false, "VACUUM", json::array(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    auto answer = c.query ? manager.query("notes.db", c.sql, c.params) : manager.execute("notes.db", c.sql, c.params);
    EXPECT_EQ(answer ? "" : answer.error(), c.error);
  }
  EXPECT_EQ(rows("SELECT rowid AS id FROM f5 WHERE f5 MATCH 'world'"), json::parse(R"([{"id":2}])"));
  EXPECT_EQ(rows("SELECT docid AS id FROM found"), json::parse(R"([{"id":2}])"));
  manager.close("notes.db");
  auto reopened = db::open_encrypted(dir / "notes.db", kK00);
  ASSERT_TRUE(reopened.has_value()) << reopened.error();
  EXPECT_EQ(scalar(reopened->get(), "SELECT body FROM t WHERE id = 1"), "kept words");
}

TEST(DbManagerNames, TheHostsFilesAndEveryDatabasesSideFilesAreRefused) {
  ScratchDir dir;
  db::DbManager manager{dir.path(), test_key(), {"state.db", "update"}};
  ASSERT_TRUE(manager.open("notes.db").has_value());
  const std::string host = "the host keeps a file of that name in the data folder";
  const std::string side = "a name ending in -journal, -wal or -shm is the name of a file the database engine keeps "
                           "beside another database";
  const std::pair<std::string, std::string> cases[] = {
      {"state.db", host},           {"update", host},           {"state.db-journal", side},
      {"state.db-wal", side},       {"state.db-shm", side},     {"notes.db-journal", side},
      {"notes.db-wal", side},       {"anything-shm", side},
  };
  for (const auto& [name, why] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(manager.open(name).error(), "cannot open database '" + name + "': " + why);
  }
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) files.push_back(entry.path().filename());
  EXPECT_EQ(files, std::vector<std::string>{"notes.db"});
  // Another spelling is another file, which the host never touches.
  for (const char* name : {"State.db", "update.db", "notes.db-journal.db"}) {
    EXPECT_TRUE(manager.open(name).has_value()) << name;
  }
}

TEST(DbManagerNames, NamesLeaveRoomForTheSideFiles) {
  ScratchDir dir;
  db::DbManager manager{dir.path(), test_key()};
  const std::string longest(247, 'n');
  ASSERT_TRUE(manager.open(longest).has_value());
  // A write makes the journal beside it.
  ASSERT_TRUE(manager.execute(longest, "CREATE TABLE t (v)", json::array()).has_value());
  for (std::size_t length : {248u, 255u}) {
    const std::string name(length, 'n');
    EXPECT_EQ(error_of(manager.open(name)),
              "cannot open database '" + name + "': a database name may be at most 247 bytes long, so that the files "
              "the database engine keeps beside it have names the file system takes");
  }
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) files.push_back(entry.path().filename());
  EXPECT_EQ(files, std::vector<std::string>{longest});
}

TEST(DbManagerLimits, ThePageMayHaveSixtyFourDatabasesOpen) {
  ScratchDir dir;
  db::DbManager manager{dir.path(), test_key()};
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(manager.open(fmt::format("{}.db", i)).has_value()) << i;
  EXPECT_EQ(error_of(manager.open("64.db")),
            "cannot open database '64.db': the page may have at most 64 databases open at once");
  EXPECT_FALSE(std::filesystem::exists(dir / "64.db"));
  EXPECT_TRUE(manager.open("0.db").has_value());  // already open
  manager.close("0.db");
  EXPECT_TRUE(manager.open("64.db").has_value());
  EXPECT_EQ(manager.open_names().size(), 64u);
}

TEST(DbManagerLimits, AStatementStopsAtTheLimitAndItsDatabaseStaysUsable) {
  ScratchDir dir;
  db::DbManager manager{dir.path(), test_key(), {}, {.statement = 200ms}};
  ASSERT_TRUE(manager.open("notes.db").has_value());
  const std::string why = "stopped after 0.2 s, the longest a statement may run";
  EXPECT_EQ(manager.query("notes.db", kEndless, json::array()).error(), "failed to read row: " + why);
  EXPECT_EQ(manager.execute("notes.db", kEndless, json::array()).error(), "failed to execute statement: " + why);
  EXPECT_EQ(json(manager.query("notes.db", "SELECT 1 AS one", json::array()).value()), json::parse(R"([{"one":1}])"));
}

// A statement already out of time when it binds a large parameter (converting it takes a while
// on a slow machine; the text is bound without a copy) stops at its first step: the answer names
// the limit.
TEST(DbManagerLimits, AParameterBoundPastTheLimitFailsWithTheLimitsText) {
  ScratchDir dir;
  db::DbManager manager{dir.path(), test_key(), {}, {.statement = 0ms}};
  ASSERT_TRUE(manager.open("notes.db").has_value());
  const json params = json::array({std::string(std::size_t{1} << 20, 'x')});
  EXPECT_EQ(manager.query("notes.db", "SELECT length(?1) AS n", params).error(),
            "failed to read row: stopped after 0 s, the longest a statement may run");
}

// One row may call thousands of functions without a jump of the engine's program, where the
// statement limit is otherwise looked at, each call scanning megabytes; and one call of like or
// glob may run for hours. The statement stops at the limit all the same, also after PRAGMA
// case_sensitive_like, which would otherwise put the engine's own like() back.
TEST(DbManagerLimits, ScanningFunctionsStopAtTheLimit) {
  ScratchDir dir;
  db::DbManager manager{dir.path(), test_key(), {}, {.statement = 200ms}};
  ASSERT_TRUE(manager.open("notes.db").has_value());
  ASSERT_TRUE(manager.execute("notes.db", "CREATE TABLE t (n)", json::array()).has_value());
  ASSERT_TRUE(manager.execute("notes.db", "INSERT INTO t VALUES (NULL)", json::array()).has_value());
  ASSERT_TRUE(manager.execute("notes.db", "PRAGMA case_sensitive_like = 1", json::array()).has_value());
  // {X}: 8 MiB of '1', passed in and read by each call in place.
  const json params = json::array({std::string(std::size_t{8} << 20, '1')});
  struct Case {
    std::string call;
    bool repeated;  // 30000 times in the row, or once
  };
  const Case cases[] = {
      {"length({X})", true},
      {"instr({X}, 'z')", true},
      {"substr({X}, -1)", true},
      {"{X} LIKE '%z'", true},
      {"{X} GLOB '*z'", true},
      {"trim({X}, '1')", true},
      {"soundex({X})", true},
      {"{X} LIKE '%' || printf('%.*c', 40000, '1') || 'z'", false},
      {"{X} GLOB '*' || printf('%.*c', 40000, '1') || 'z'", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    const std::string call = fmt::format(fmt::runtime(c.call), fmt::arg("X", "coalesce(n, ?1)"));
    std::string sql = "SELECT " + call;
    if (c.repeated) {
      // 300 columns of max() over 100 calls each.
      std::vector<std::string> columns(300, "max(" + call);
      for (auto& column : columns) {
        for (int i = 1; i < 100; ++i) column += "," + call;
        column += ")";
      }
      sql = "SELECT " + fmt::format("{}", fmt::join(columns, ","));
    }
    EXPECT_EQ(cause_of(manager.query("notes.db", sql + " FROM t", params)),
              "stopped after 0.2 s, the longest a statement may run");
  }
  EXPECT_EQ(json(manager.query("notes.db", "SELECT 'a' LIKE 'A' AS same", json::array()).value()),
            json::parse(R"([{"same":0}])"));
}

// Comparisons under NOCASE and RTRIM run inside the engine's program, where the statement limit
// is otherwise looked at only between jumps: one row of thousands of them, each over megabytes,
// stops at the limit all the same. A write cut short that way near the end of its only row,
// where the engine's program jumps no more, leaves nothing: in autocommit its commit is
// refused, inside the page's transaction the transaction goes, as the engine's own stop takes it.
TEST(DbManagerLimits, ComparisonsInOneRowStopAtTheLimit) {
  ScratchDir dir;
  db::DbManager unhurried{dir.path(), test_key(), {}, {.statement = 1h}};
  db::DbManager manager{dir.path(), test_key(), {}, {.statement = 1s}};
  ASSERT_TRUE(unhurried.open("notes.db").has_value());
  ASSERT_TRUE(manager.open("notes.db").has_value());
  ASSERT_TRUE(unhurried.execute("notes.db", "CREATE TABLE t (n, r)", json::array()).has_value());
  ASSERT_TRUE(unhurried.execute("notes.db", "INSERT INTO t VALUES (NULL, 0)", json::array()).has_value());
  // 16 MiB each, read in place by every term: equal but for case, and all spaces.
  const std::string a(std::size_t{16} << 20, 'a');
  const json cased = json::array({a, std::string(a.size(), 'A')});
  const json spaces = json::array({std::string(a.size(), ' ')});
  // Columns of max() over 100 terms each, a millisecond or more a term.
  const auto row = [](const std::string& term, std::size_t count) {
    std::vector<std::string> columns(count, "max(" + term);
    for (auto& column : columns) {
      for (int i = 1; i < 100; ++i) column += "," + term;
      column += ")";
    }
    return fmt::format("{}", fmt::join(columns, ","));
  };
  const std::string nocase = row("coalesce(n, ?1) < coalesce(n, ?2) COLLATE NOCASE", 30);
  struct Case {
    std::string sql;
    json params;
    bool in_transaction;
  };
  const Case cases[] = {
      {"SELECT " + nocase + " FROM t", cased, false},
      {"SELECT " + row("coalesce(n, ?1) = coalesce(n, ?1) COLLATE RTRIM", 60) + " FROM t", spaces, false},
      {"UPDATE t SET r = 1 + max(" + nocase + ") WHERE rowid = 1", cased, false},
      {"UPDATE t SET r = 1 + max(" + nocase + ") WHERE rowid = 1", cased, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql.substr(0, 60));
    if (c.in_transaction) {
      ASSERT_TRUE(manager.execute("notes.db", "BEGIN", json::array()).has_value());
      ASSERT_TRUE(manager.execute("notes.db", "INSERT INTO t VALUES (1, 1)", json::array()).has_value());
    }
    const auto answer = c.sql.starts_with("SELECT") ? manager.query("notes.db", c.sql, c.params)
                                                     : manager.execute("notes.db", c.sql, c.params);
    EXPECT_EQ(cause_of(answer), "stopped after 1 s, the longest a statement may run");
    EXPECT_EQ(error_of(manager.execute("notes.db", "ROLLBACK", json::array())),
              "failed to execute statement: cannot rollback - no transaction is active");
    EXPECT_EQ(json(manager.query("notes.db", "SELECT count(*) AS n, sum(r) AS r FROM t", json::array()).value()),
              json::parse(R"([{"n":1,"r":0}])"));
  }
  EXPECT_EQ(json(unhurried.query("notes.db", "PRAGMA integrity_check", json::array()).value()),
            json::parse(R"([{"integrity_check":"ok"}])"));
}

// One row of calls that each build a large value has no jump between them for the statement
// limit to act on; past the limit the next large value is refused, and the statement ends with
// the limit's text. Each statement here would run for half a minute or more. What it wrote is
// undone, a transaction it ran in rolls back cleanly, and the database stays usable.
TEST(DbManagerLimits, ARowOfManyLargeValuesStopsAtTheLimit) {
  ScratchDir dir;
  // Work that must not meet the limit runs through a manager without one to speak of.
  db::DbManager unhurried{dir.path(), test_key(), {}, {.statement = 1h}};
  db::DbManager manager{dir.path(), test_key(), {}, {.statement = 1s}};
  const auto ok = [](db::DbManager& on, const std::string& sql) {
    auto answer = on.execute("notes.db", sql, json::array());
    EXPECT_TRUE(answer.has_value()) << sql << ": " << answer.error();
  };
  const auto count = [&] { return json(manager.query("notes.db", "SELECT count(*) AS n FROM t", json::array()).value()); };
  ASSERT_TRUE(unhurried.open("notes.db").has_value());
  ok(unhurried, "CREATE TABLE big (a TEXT)");
  ok(unhurried, "INSERT INTO big VALUES (hex(randomblob(2000000)))");
  ok(unhurried, "CREATE TABLE t (i)");
  ok(unhurried, "INSERT INTO t VALUES (1)");
  ASSERT_TRUE(manager.open("notes.db").has_value());
  // Below the engine's depth of 1000 for an expression. Calls of one argument: the engine keeps
  // no more than a few of their values at once, so the statement stays far within its memory.
  const auto terms = [](const std::string& term, const std::string& joint, int count) {
    std::string sql = term;
    for (int i = 1; i < count; ++i) sql += joint + term;
    return sql;
  };
  struct Case {
    std::string sql;
    bool in_transaction;
  };
  const Case cases[] = {
      {"SELECT " + terms("length(hex(randomblob(8000000)))", " + ", 900) + " AS n", false},
      {"SELECT " + terms("length(a||a)", " + ", 900) + " AS n FROM big", false},
      {"INSERT INTO t SELECT " + terms("length(hex(randomblob(8000000)))", " + ", 900), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql.substr(0, 60));
    if (c.in_transaction) {
      ok(manager, "BEGIN");
      ok(manager, "INSERT INTO t VALUES (2)");
    }
    EXPECT_EQ(cause_of(manager.query("notes.db", c.sql, json::array())),
              "stopped after 1 s, the longest a statement may run");
    if (c.in_transaction) {
      // The statement is undone. Stopped by a refused allocation, the engine keeps the page's
      // transaction; stopped between its steps (where a loaded machine may reach the limit
      // first), it rolls the whole transaction back. Either way the earlier row goes with the
      // ROLLBACK, or has gone already.
      const json n = count();
      EXPECT_TRUE(n == json::parse(R"([{"n":2}])") || n == json::parse(R"([{"n":1}])")) << n.dump();
      auto rolled = manager.execute("notes.db", "ROLLBACK", json::array());
      EXPECT_TRUE(rolled || rolled.error() == "failed to execute statement: cannot rollback - no transaction is active")
          << rolled.error();
    }
    EXPECT_EQ(count(), json::parse(R"([{"n":1}])"));
  }
  ok(manager, "INSERT INTO t VALUES (3)");
  EXPECT_EQ(count(), json::parse(R"([{"n":2}])"));
  EXPECT_EQ(json(unhurried.query("notes.db", "PRAGMA integrity_check", json::array()).value()),
            json::parse(R"([{"integrity_check":"ok"}])"));
}

// A statement runs on its own thread while the program ends: it stops at once, is rolled back,
// and so is every later one.
TEST(DbManagerLimits, StopAllEndsTheRunningStatementAndEveryLaterOne) {
  for (bool in_transaction : {false, true}) {
    SCOPED_TRACE(in_transaction ? "inside a transaction" : "alone");
    ScratchDir dir;
    db::DbManager manager{dir.path(), test_key(), {}, {.statement = 1h}};
    ASSERT_TRUE(manager.open("notes.db").has_value());
    ASSERT_TRUE(manager.open("other.db").has_value());
    ASSERT_TRUE(manager.execute("notes.db", "CREATE TABLE t (i)", json::array()).has_value());
    if (in_transaction) {
      ASSERT_TRUE(manager.execute("notes.db", "BEGIN", json::array()).has_value());
    }
    auto endless = std::async(std::launch::async, [&] { return manager.execute("notes.db", kEndlessWriter, json::array()); });
    ASSERT_TRUE(appears(dir / "notes.db-journal"));
    // Another database answers meanwhile.
    EXPECT_EQ(json(manager.query("other.db", "SELECT 2 AS two", json::array()).value()), json::parse(R"([{"two":2}])"));

    manager.stop_all();
    const std::string why = "stopped because the program is ending";
    EXPECT_EQ(endless.get().error(), "failed to execute statement: " + why);
    EXPECT_EQ(manager.query("other.db", kEndless, json::array()).error(), "failed to read row: " + why);
    EXPECT_TRUE(manager.close_left_open("notes.db"));

    db::DbManager next{dir.path(), test_key()};
    ASSERT_TRUE(next.open("notes.db").has_value());
    EXPECT_EQ(json(next.query("notes.db", "SELECT count(*) AS n FROM t", json::array()).value()), json::parse(R"([{"n":0}])"));
  }
}

// Each query may hold its rows' ceiling: beyond so many at once, on any databases, a query waits
// its turn (holding no thread) and runs once one of them ends.
TEST(DbManagerLimits, OnlySoManyQueriesBuildTheirAnswersAtOnce) {
  ScratchDir dir;
  auto manager = std::make_shared<db::DbManager>(dir.path(), test_key(), std::vector<std::string>{},
                                                 db::Limits{.statement = 1h});
  using Answer = std::optional<db::Answer>;
  std::vector<std::future<Answer>> endless;
  for (std::size_t i = 0; i < db::kQueriesAtOnce; ++i) {
    const std::string name = fmt::format("{}.db", i);
    ASSERT_TRUE(manager->open(name).has_value());
    endless.push_back(std::async(std::launch::async, [manager, name] {
      return runtime::block_on(db::db_query(manager, name, kEndless, json::array()), 90s);
    }));
  }
  ASSERT_TRUE(eventually([&] { return manager->query_turns().placed() == db::kQueriesAtOnce; }));
  ASSERT_TRUE(manager->open("last.db").has_value());
  auto last = std::async(std::launch::async, [manager] {
    return runtime::block_on(db::db_query(manager, "last.db", "SELECT 3 AS three", json::array()), 90s);
  });
  ASSERT_TRUE(eventually([&] { return manager->query_turns().waiting() == 1; }));
  // Statements that need no place still run meanwhile.
  EXPECT_TRUE(manager->execute("last.db", "CREATE TABLE t (i)", json::array()).has_value());

  manager->stop_all();
  for (auto& answer : endless) {
    auto got = answer.get();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(error_of(*got), "failed to read row: stopped because the program is ending");
  }
  auto got = last.get();
  ASSERT_TRUE(got.has_value() && got->has_value()) << (got ? error_of(*got) : "no answer");
  EXPECT_EQ(json(**got), json::parse(R"([{"three":3}])"));
}

}  // namespace
