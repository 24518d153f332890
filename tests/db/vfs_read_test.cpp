// Databases written by SQLite3 Multiple Ciphers open through our VFS with their keys.

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "db_test_support.hpp"

namespace {

using namespace db_test;

// Opens copies of stored fixture databases through db::open_encrypted and compares the rows SQLite
// reads with those of plain SQL dumps, then checks how access fails when the key, the file or
// single bytes are wrong. Each test works on a copy in its own ScratchDir, because opening may
// roll back a journal or write to a WAL. Case tables drive the loops, and SCOPED_TRACE names the
// case that failed.
struct ReadCase {
  std::string fixture;
  bool companions;
  std::string key;
  std::string dump;  // the expected contents
  std::vector<std::string> tables;
};

// kv-wal-hot.db is listed twice: with its companions the rows held by the WAL must show, while
// without them the main file alone must give the rows of kv-default.
TEST(VfsRead, FixturesOpenWithTheirKeysAndHoldTheirRows) {
  const std::vector<ReadCase> cases = {
      {"kv-default.db", true, kK00, "kv-default.dump.sql", {"kv"}},
      {"kv-wal.db", true, kK00, "kv-wal.dump.sql", {"kv"}},
      {"multi-page.db", true, kK00, "multi-page.dump.sql", {"items"}},
      {"other-key.db", true, kKFF, "other-key.dump.sql", {"notes"}},
      {"counter-wrap.db", true, kK00, "counter-wrap.dump.sql", {"kv"}},
      {"kv-wal-hot.db", true, kK00, "kv-wal-hot.dump.sql", {"kv"}},
      {"kv-wal-hot.db", false, kK00, "kv-default.dump.sql", {"kv"}},
      {"kv-hot-journal.db", true, kK00, "kv-hot-journal.dump.sql", {"kv"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture + (c.companions ? "" : " without companions"));
    ScratchDir dir;
    auto path = copy_fixture(dir.path(), c.fixture, c.companions);
    auto opened = db::open_encrypted(path, c.key);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    sqlite3* db = opened->get();
    EXPECT_EQ(scalar(db, "PRAGMA integrity_check"), "ok");
    MemoryDb expected(c.dump);
    for (const auto& table : c.tables) {
      auto want = table_rows(expected.db, table);
      // Two empty results would compare equal, so the dump has to yield rows before the comparison
      // below proves anything.
      EXPECT_FALSE(want.empty());
      EXPECT_EQ(table_rows(db, table), want) << table;
    }
  }
}

TEST(VfsRead, HotJournalIsRolledBackAndRemoved) {
  ScratchDir dir;
  auto path = copy_fixture(dir.path(), "kv-hot-journal.db");
  {
    auto opened = db::open_encrypted(path, kK00);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    // SQLite rolls back a hot journal before it reads the database, so this query must already see
    // the state before the interrupted transaction.
    EXPECT_EQ(scalar(opened->get(), "SELECT count(*) FROM kv WHERE value LIKE 'uncommitted %'"), "0");
    EXPECT_EQ(scalar(opened->get(), "PRAGMA page_count"), "22");
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "kv-hot-journal.db-journal"));
}

struct RefusalCase {
  std::string fixture;
  std::string key;
};

// A wrong key, a plain file or a non-database fails at the first read of page 1, and neither
// the file nor a companion journal or WAL changes.
TEST(VfsRead, WrongKeyPlainFileAndOtherFilesAreRefusedUntouched) {
  const std::vector<RefusalCase> cases = {
      {"kv-default.db", kKFF},     {"other-key.db", kK00},      {"plain.db", kK00},
      {"kv-hot-journal.db", kKFF}, {"kv-wal-hot.db", kKFF},     {"multi-page.gen.sql", kK00},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    ScratchDir dir;
    auto path = copy_fixture(dir.path(), c.fixture);
    // The snapshot includes the companions: with a wrong key, neither the rollback of a hot
    // journal nor a checkpoint of the WAL may start, as both write to the database.
    std::vector<std::pair<std::filesystem::path, std::string>> before;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      before.emplace_back(entry.path(), read_file(entry.path()));
    auto opened = db::open_encrypted(path, c.key);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), "failed to open " + path.string() +
                                  ": wrong key, or the file is not a SQLite3-Multiple-Ciphers database "
                                  "(file is not a database)");
    for (const auto& [file, bytes] : before) EXPECT_EQ(read_file(file), bytes) << file;
    // Only the WAL index (-shm), which holds no page data, may have appeared.
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      count += entry.path().string().ends_with("-shm") ? 0 : 1;
    EXPECT_EQ(count, before.size());
  }
}

struct TamperCase {
  std::string what;
  std::size_t offset;  // byte flipped; SIZE_MAX swaps pages 2 and 3
  // Result code of the first SELECT: SQLITE_NOTADB for damage to page 1, SQLITE_CORRUPT for damage
  // to a later page.
  int expected;
};

TEST(VfsRead, TamperedPagesFailTheirTag) {
  const std::vector<TamperCase> cases = {
      {"salt", 3, SQLITE_NOTADB},
      {"clear header byte 21", 21, SQLITE_NOTADB},
      {"page 1 body", 2000, SQLITE_NOTADB},
      {"page 1 nonce", 4064 + 5, SQLITE_NOTADB},
      {"page 2 body", 4096 + 100, SQLITE_CORRUPT},
      {"page 2 tag", 4096 + 4090, SQLITE_CORRUPT},
      {"pages 2 and 3 swapped", SIZE_MAX, SQLITE_CORRUPT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    auto path = copy_fixture(dir.path(), "kv-default.db");
    std::string bytes = read_file(path);
    // Page 2 fills bytes 4096 to 8191 and page 3 bytes 8192 to 12287. Both keep their own nonce
    // and tag, so the swap is noticed only because the page number takes part in the check.
    if (c.offset == SIZE_MAX) {
      std::string page2 = bytes.substr(4096, 4096);
      bytes.replace(4096, 4096, bytes.substr(8192, 4096));
      bytes.replace(8192, 4096, page2);
    } else {
      bytes[c.offset] = static_cast<char>(bytes[c.offset] ^ 0x01);
    }
    write_file(path, bytes);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(exec(db, "PRAGMA hexkey = '" + kK00 + "'"), SQLITE_OK);
    int rc = exec(db, "SELECT * FROM kv");
    EXPECT_EQ(rc, c.expected) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
}

}  // namespace
