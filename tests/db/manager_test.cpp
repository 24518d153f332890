// Page databases through their commands: names, parameters, rows, close report.

#include <gtest/gtest.h>

#include "common/base64.hpp"
#include "db/commands.hpp"
#include "db_test_support.hpp"

namespace {

using namespace db_test;
using json = nlohmann::json;

std::array<std::uint8_t, 32> test_key() {
  std::array<std::uint8_t, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  return key;
}

class DbManagerTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  db::DbManager manager{dir.path(), test_key()};

  json run(const std::string& sql, json params = json::array(), const std::string& name = "notes.db") {
    auto answer = db::db_execute(manager, name, sql, std::move(params));
    EXPECT_TRUE(answer.has_value()) << sql << ": " << answer.error();
    return answer.value_or(json());
  }
  json rows(const std::string& sql, json params = json::array(), const std::string& name = "notes.db") {
    auto answer = db::db_query(manager, name, sql, std::move(params));
    EXPECT_TRUE(answer.has_value()) << sql << ": " << answer.error();
    return answer.value_or(json());
  }
  void SetUp() override { ASSERT_EQ(db::db_open(manager, "notes.db").value(), nullptr); }
};

TEST_F(DbManagerTest, OpenCreatesAnEncryptedFileAndReopeningKeepsTheConnection) {
  EXPECT_TRUE(std::filesystem::exists(dir / "notes.db"));
  run("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)");
  run("BEGIN");
  run("INSERT INTO t (v) VALUES ('inside')");
  EXPECT_EQ(db::db_open(manager, "notes.db").value(), nullptr);
  run("COMMIT");  // still the same connection with its transaction
  EXPECT_EQ(rows("SELECT v FROM t"), json::parse(R"([{"v":"inside"}])"));
  EXPECT_EQ(read_file(dir / "notes.db").find("inside"), std::string::npos);
  db::db_close(manager, "notes.db");
  auto raw = db::open_encrypted(dir / "notes.db", kK00);
  ASSERT_TRUE(raw.has_value()) << raw.error();
}

TEST_F(DbManagerTest, NamesThatAreNotPlainFileNamesAreRefused) {
  const std::vector<std::string> names = {"", ".", "..", "a/b", "../escape.db", "/tmp/abs.db", std::string("a\0b", 3)};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    auto answer = db::db_open(manager, name);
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

TEST_F(DbManagerTest, NotOpenAndCloseAnswers) {
  EXPECT_EQ(db::db_execute(manager, "other.db", "SELECT 1", json::array()).error(),
            "database 'other.db' is not open; call db_open first");
  EXPECT_EQ(db::db_query(manager, "other.db", "SELECT 1", json::array()).error(),
            "database 'other.db' is not open; call db_open first");
  EXPECT_EQ(db::db_close(manager, "other.db").value(), nullptr);
  EXPECT_EQ(db::db_close(manager, "notes.db").value(), nullptr);
  EXPECT_FALSE(db::db_query(manager, "notes.db", "SELECT 1", json::array()).has_value());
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
    EXPECT_EQ(db::db_query(manager, "notes.db", "SELECT ?1 + ?2", c.params).error(), c.error);
  }
  EXPECT_EQ(db::db_execute(manager, "notes.db", "SELECT ?1", json::array()).error(),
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

TEST_F(DbManagerTest, EngineFailuresCarryTheirPrefixes) {
  run("CREATE TABLE t (id INTEGER PRIMARY KEY)");
  run("INSERT INTO t VALUES (1)");
  EXPECT_EQ(db::db_execute(manager, "notes.db", "SELEKT 1", json::array()).error(),
            "failed to prepare statement: near \"SELEKT\": syntax error");
  EXPECT_EQ(db::db_execute(manager, "notes.db", "INSERT INTO t VALUES (1)", json::array()).error(),
            "failed to execute statement: UNIQUE constraint failed: t.id");
  EXPECT_EQ(db::db_query(manager, "notes.db", "SELECT abs(-9223372036854775807 - 1)", json::array()).error(),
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
    auto answer = c.query ? db::db_query(manager, "notes.db", c.sql, c.params)
                          : db::db_execute(manager, "notes.db", c.sql, c.params);
    EXPECT_EQ(answer ? "" : answer.error(), c.error);
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  }
  EXPECT_EQ(rows("SELECT group_concat(name) AS names FROM pragma_database_list"),
            json::parse(R"([{"names":"main,temp"}])"));
  EXPECT_EQ(rows("SELECT v FROM t"), json::parse(R"([{"v":"private words"}])"));
  db::db_close(manager, "notes.db");
  EXPECT_EQ(read_file(dir / "notes.db").find("private words"), std::string::npos);
  auto reopened = db::open_encrypted(dir / "notes.db", kK00);
  ASSERT_TRUE(reopened.has_value()) << reopened.error();
  EXPECT_EQ(scalar(reopened->get(), "SELECT v FROM t"), "private words");
}

TEST_F(DbManagerTest, CloseAllRollsBackWhatThePageLeftOpen) {
  run("CREATE TABLE t (v)");
  ASSERT_EQ(db::db_open(manager, "a.db").value(), nullptr);
  run("CREATE TABLE u (v)", json::array(), "a.db");
  run("BEGIN");
  run("INSERT INTO t VALUES ('left open')");
  const auto report = manager.close_all();
  ASSERT_EQ(report.size(), 2u);
  EXPECT_EQ(report[0].name, "a.db");
  EXPECT_FALSE(report[0].rolled_back);
  EXPECT_EQ(report[1].name, "notes.db");
  EXPECT_TRUE(report[1].rolled_back);
  EXPECT_TRUE(manager.close_all().empty());
  EXPECT_FALSE(db::db_query(manager, "notes.db", "SELECT 1", json::array()).has_value());
  ASSERT_EQ(db::db_open(manager, "notes.db").value(), nullptr);
  EXPECT_EQ(rows("SELECT count(*) AS n FROM t"), json::parse(R"([{"n":0}])"));
  EXPECT_FALSE(std::filesystem::exists(dir / "notes.db-journal"));
}

TEST_F(DbManagerTest, FilesOfAnotherKeyAreRefused) {
  {
    auto other = db::open_encrypted(dir / "foreign.db", kKFF);
    ASSERT_EQ(exec(other->get(), "CREATE TABLE t (v)"), SQLITE_OK);
  }
  EXPECT_EQ(db::db_open(manager, "foreign.db").error(),
            "failed to open " + (dir / "foreign.db").string() +
                ": wrong key, or the file is not a SQLite3-Multiple-Ciphers database (file is not a database)");
  EXPECT_EQ(db::db_execute(manager, "foreign.db", "SELECT 1", json::array()).error(),
            "database 'foreign.db' is not open; call db_open first");
}

}  // namespace
