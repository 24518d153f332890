// The key-value store over an encrypted state.db and its page commands.

#include <gtest/gtest.h>

#include "../db/db_test_support.hpp"
#include "kv/commands.hpp"

namespace {

using namespace db_test;

std::unique_ptr<kv::KvStore> open_store(const std::filesystem::path& folder) {
  auto store = kv::KvStore::open(folder, kK00);
  EXPECT_TRUE(store.has_value()) << store.error();
  return store ? std::move(*store) : nullptr;
}

TEST(KvStore, FirstStartCreatesAnEmptyEncryptedStore) {
  ScratchDir dir;
  auto store = open_store(dir.path());
  ASSERT_TRUE(store);
  EXPECT_TRUE(std::filesystem::exists(dir / "state.db"));
  EXPECT_EQ(store->all().value().size(), 0u);
  EXPECT_EQ(kv::kv_all(*store).value().dump(), "{}");
  EXPECT_EQ(read_file(dir / "state.db").find("CREATE TABLE"), std::string::npos);
}

struct SetCase {
  std::string key, value;
};

TEST(KvStore, PairsKeepEveryCharacterAndSurviveReopening) {
  const std::vector<SetCase> cases = {
      {"", "under the empty key"},
      {"empty-value", ""},
      {"tricky", "single ' double \" backslash \\ line\nfeed\ttab"},
      {"emoji \xF0\x9F\xA6\x8A", "\xF0\x9D\x84\x9E clef, \xD0\xB7\xD0\xBD"},
      {"replaced", "first"},
      {"replaced", "second"},
      {"deleted", "gone soon"},
  };
  ScratchDir dir;
  {
    auto store = open_store(dir.path());
    for (const auto& c : cases) ASSERT_EQ(kv::kv_set(*store, c.key, c.value).value(), nullptr);
    EXPECT_EQ(kv::kv_delete(*store, "deleted").value(), nullptr);
    EXPECT_EQ(kv::kv_delete(*store, "never stored").value(), nullptr);
  }
  auto store = open_store(dir.path());
  auto all = store->all().value();
  std::map<std::string, std::string> expected;
  for (const auto& c : cases) expected[c.key] = c.value;
  expected.erase("deleted");
  EXPECT_EQ(all, expected);

  auto answer = kv::kv_all(*store).value();
  EXPECT_EQ(answer.size(), expected.size());
  EXPECT_EQ(answer["replaced"], "second");
  const std::string text = answer.dump();
  EXPECT_NE(text.find(R"("tricky":"single ' double \" backslash \\ line\nfeed\ttab")"), std::string::npos) << text;
  EXPECT_EQ(nlohmann::json::parse(text), answer);
}

struct BadRowCase {
  std::string insert;
  std::string error;
};

// Rows written behind the store's back (a page can open state.db as a page database) that are
// not UTF-8 text fail the snapshot instead of reaching the page garbled.
TEST(KvStore, RowsThatAreNotTextFailAll) {
  const std::vector<BadRowCase> cases = {
      {"INSERT INTO kv VALUES ('blob', x'00ff')", "column 1 (value) of table kv holds a blob, not text"},
      {"INSERT INTO kv VALUES (NULL, 'null key')", "column 0 (key) of table kv holds null, not text"},
      {"INSERT INTO kv VALUES (CAST(x'c328' AS TEXT), 'v')",
       "column 0 (key) of table kv holds text that is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.insert);
    ScratchDir dir;
    auto store = open_store(dir.path());
    {
      auto side = db::open_encrypted(dir / "state.db", kK00);
      ASSERT_TRUE(side.has_value());
      ASSERT_EQ(exec(side->get(), c.insert), SQLITE_OK) << sqlite3_errmsg(side->get());
    }
    EXPECT_EQ(store->all().error(), c.error);
    EXPECT_EQ(kv::kv_all(*store).error(), c.error);
  }
}

TEST(KvStore, OpenFailuresCarryTheirTexts) {
  ScratchDir dir;
  {
    auto store = kv::KvStore::open(dir.path(), kK00);
    ASSERT_TRUE(store.has_value());
  }
  auto wrong = kv::KvStore::open(dir.path(), kKFF);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error(), "failed to open " + (dir / "state.db").string() +
                               ": wrong key, or the file is not a SQLite3-Multiple-Ciphers database (file is not a "
                               "database)");

  ScratchDir other;
  {
    auto db = db::open_encrypted(other / "state.db", kK00);
    ASSERT_EQ(exec(db->get(), "CREATE TABLE t (x); CREATE INDEX kv ON t (x)"), SQLITE_OK);
  }
  auto clash = kv::KvStore::open(other.path(), kK00);
  ASSERT_FALSE(clash.has_value());
  EXPECT_EQ(clash.error(), "failed to create kv table: there is already an index named kv");
}

TEST(KvStore, EngineErrorsPassUnchanged) {
  ScratchDir dir;
  auto store = open_store(dir.path());
  {
    auto side = db::open_encrypted(dir / "state.db", kK00);
    ASSERT_EQ(exec(side->get(), "CREATE TRIGGER no_set BEFORE INSERT ON kv BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END"),
              SQLITE_OK);
  }
  EXPECT_EQ(kv::kv_set(*store, "k", "v").error(), "refused by trigger");
  EXPECT_EQ(store->all().value().size(), 0u);
}

}  // namespace
