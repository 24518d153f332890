// What our VFS writes: the library's layout, no plaintext in the file, its journal or its WAL,
// and crash images that recover to every committed transaction.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>

#include "common/hex.hpp"
#include "db/connection.hpp"
#include "db/page_cipher.hpp"
#include "db_test_support.hpp"

namespace {

using namespace db_test;
namespace fs = std::filesystem;

// Writes databases through db::open_encrypted and inspects the raw bytes that reach the disk, in
// the main file, the rollback journal and the WAL, by searching them for this marker, which is
// stored as row data. Other tests copy the files while a transaction is open, or kill a writing
// process, then open the result and compare it with what was committed. The usual path is open,
// write, read the files back raw, and reopen with the same key. Closing comes before reopening
// where the test is about what the file itself holds.
constexpr const char* kMarker = "plaintext-marker-7f3a";

// A function that returns a value cannot use ASSERT_*, so a failed open is recorded with
// EXPECT_TRUE and an empty Connection is returned; the calling test goes on from there.
db::Connection open_or_fail(const fs::path& path, const std::string& key = kK00) {
  auto opened = db::open_encrypted(path, key);
  EXPECT_TRUE(opened.has_value()) << opened.error();
  return opened ? std::move(*opened) : db::Connection{};
}

// Pages count from 1 and end in 32 reserved bytes, the nonce in the first 16 of them. For page 2
// that is 2 * 4096 - 32 = 8160, so bytes 8160 to 8175. The file must hold the whole page.
std::string nonce_of_page(const std::string& file, std::size_t pgno) {
  return file.substr(pgno * 4096 - 32, 16);
}

TEST(VfsWrite, NewDatabaseHasTheLibraryLayout) {
  ScratchDir dir;
  const auto path = dir / "new.db";
  {
    auto db = open_or_fail(path);
    EXPECT_EQ(fs::file_size(path), 0u);  // keyed and checked, nothing written yet
    ASSERT_EQ(exec(db.get(), "CREATE TABLE t (a TEXT); INSERT INTO t VALUES ('" + std::string(kMarker) + "')"),
              SQLITE_OK);
  }
  const std::string first = read_file(path);
  // Two pages of 4096 bytes: page 1 with the schema and page 2 with the rows of t.
  ASSERT_EQ(first.size(), 8192u);
  // Bytes 16 to 23 of the SQLite header stay readable: page size 0x1000 = 4096, write and read
  // version 1 for a rollback journal, 0x20 = 32 reserved bytes a page, then the fixed payload
  // fractions 64, 32 and 32. The explicit length keeps the zero byte from ending the string.
  EXPECT_EQ(first.substr(16, 8), std::string("\x10\x00\x01\x01\x20\x40\x20\x20", 8));
  // The salt takes the place of SQLite's usual magic string in the first 16 bytes.
  EXPECT_NE(first.substr(0, 16), std::string("SQLite format 3\0", 16));
  EXPECT_EQ(first.find(kMarker), std::string::npos);
  EXPECT_EQ(first.find("CREATE TABLE"), std::string::npos);
  {
    auto db = open_or_fail(path);
    ASSERT_EQ(exec(db.get(), "INSERT INTO t VALUES ('second')"), SQLITE_OK);
    EXPECT_EQ(table_rows(db.get(), "t"), (std::vector<std::string>{"3:plaintext-marker-7f3a|", "3:second|"}));
  }
  const std::string second = read_file(path);
  EXPECT_EQ(second.substr(0, 24), first.substr(0, 24));  // the salt stays
  // The insert changes page 2, and the commit updates the change counter on page 1, so both pages
  // were written again and each must carry a new nonce.
  EXPECT_NE(nonce_of_page(second, 1), nonce_of_page(first, 1));
  EXPECT_NE(nonce_of_page(second, 2), nonce_of_page(first, 2));

  // Our pages decrypt with the key derived as the library derives it.
  db::cipher::Salt salt;
  std::memcpy(salt.data(), second.data(), 16);
  auto key = db::cipher::derive_key(*common::hex_decode(kK00), salt);
  // Reaching to the end of the file gives exactly one page only while the database still has two
  // pages, as it does after this small insert.
  std::vector<std::uint8_t> page2(second.begin() + 4096, second.end());
  EXPECT_TRUE(db::cipher::decrypt_page(key, 2, page2));

  auto wrong = db::open_encrypted(path, kKFF);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_NE(wrong.error().find("wrong key"), std::string::npos);
}

TEST(VfsWrite, FixturesTakeWritesAndReopen) {
  for (const char* fixture : {"kv-default.db", "kv-wal.db", "kv-wal-hot.db", "counter-wrap.db", "kv-hot-journal.db"}) {
    SCOPED_TRACE(fixture);
    ScratchDir dir;
    const auto path = copy_fixture(dir.path(), fixture);
    {
      auto db = open_or_fail(path);
      ASSERT_EQ(exec(db.get(), "INSERT INTO kv VALUES ('added', 'by us'); UPDATE kv SET value = 'changed' WHERE key = 'emoji'"),
                SQLITE_OK)
          << sqlite3_errmsg(db.get());
    }
    // The first connection is closed by now, so these values come from the files and not from its
    // page cache.
    auto db = open_or_fail(path);
    EXPECT_EQ(scalar(db.get(), "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(scalar(db.get(), "SELECT value FROM kv WHERE key = 'added'"), "by us");
    EXPECT_EQ(scalar(db.get(), "SELECT value FROM kv WHERE key = 'emoji'"), "changed");
  }
}

// Copies the database and its companions as they are on disk at this moment: a crash image.
fs::path crash_image(const fs::path& from, const fs::path& dir, const std::string& name) {
  fs::create_directories(dir);
  // The -shm file is left out on purpose: it is only an index of the WAL, and SQLite rebuilds it
  // from the WAL when the image is opened. copy_file throws if the target exists, so each image
  // needs a fresh directory.
  for (const char* suffix : {"", "-journal", "-wal"}) {
    if (fs::exists(from.string() + suffix)) fs::copy_file(from.string() + suffix, dir / (name + suffix));
  }
  return dir / name;
}

TEST(VfsWrite, RollbackJournalIsEncryptedAndRecovers) {
  ScratchDir dir;
  const auto path = dir / "j.db";
  auto db = open_or_fail(path);
  ASSERT_EQ(exec(db.get(), "CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT);"
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
                           "INSERT INTO t SELECT i, printf('" + std::string(kMarker) + "-%04d-%0100d', i, i) FROM n"),
            SQLITE_OK);
  // A small cache makes the open transaction spill changed pages into the database file.
  ASSERT_EQ(exec(db.get(), "PRAGMA cache_size = 2; BEGIN; UPDATE t SET v = 'uncommitted ' || v"), SQLITE_OK);
  ASSERT_TRUE(fs::exists(dir / "j.db-journal"));
  const std::string journal = read_file(dir / "j.db-journal");
  // The journal holds the original content of changed pages, about 4 KB each, so this size means
  // at least four of them are there and the search for the marker below has something to find.
  EXPECT_GT(journal.size(), 20000u);
  EXPECT_EQ(journal.find(kMarker), std::string::npos);
  EXPECT_EQ(read_file(path).find(kMarker), std::string::npos);

  const auto image = crash_image(path, dir / "crash", "j.db");
  auto recovered = open_or_fail(image);
  EXPECT_EQ(scalar(recovered.get(), "PRAGMA integrity_check"), "ok");
  // Committed values start with the marker, changed ones with 'uncommitted '. A count of 400
  // therefore means that the rollback restored every row, including those on pages already spilled
  // into the file.
  EXPECT_EQ(scalar(recovered.get(), "SELECT count(*) FROM t WHERE v LIKE 'plaintext-marker-7f3a-%'"), "400");
  EXPECT_FALSE(fs::exists(dir / "crash/j.db-journal"));
  ASSERT_EQ(exec(db.get(), "ROLLBACK"), SQLITE_OK);
}

// A crash in the first transaction of a new database: page 1 torn, the journal without
// records. The rollback empties the file again instead of refusing the key.
TEST(VfsWrite, TornFirstTransactionRollsBackToAnEmptyDatabase) {
  ScratchDir dir;
  const auto path = dir / "torn.db";
  // 100 bytes are less than one page, so there is neither a complete salt-bearing page 1 to
  // decrypt nor a tag to check; only the rollback can make the file usable.
  write_file(path, std::string(100, '\x5a'));
  std::string journal("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8);
  // The fields after the journal magic are big-endian: 0 records, a checksum seed, an original
  // database size of 0 pages, sector size 0x200 = 512 and page size 0x1000 = 4096. The original
  // size of 0 is what makes the rollback cut the file to nothing.
  journal += std::string("\x00\x00\x00\x00" "\x12\x34\x56\x78" "\x00\x00\x00\x00"
                         "\x00\x00\x02\x00" "\x00\x00\x10\x00", 20);
  // SQLite pads the journal header to a full sector, 512 bytes here.
  journal.resize(512, '\0');
  write_file(dir / "torn.db-journal", journal);
  auto db = open_or_fail(path);
  EXPECT_EQ(fs::file_size(path), 0u);
  EXPECT_FALSE(fs::exists(dir / "torn.db-journal"));
  ASSERT_EQ(exec(db.get(), "CREATE TABLE t (v)"), SQLITE_OK);
}

// Past the page cache the engine writes pages of an open transaction into the database file,
// and in a new database's first transaction it may do so before page 1, which carries the page
// size and the salt, was ever written. Each transaction is kept whole after COMMIT and reopens;
// a crash while one is open leaves the database as it was before.
TEST(VfsWrite, TransactionsPastThePageCacheAreKeptWhole) {
  // Counts from 1 to 6000; with a blob of 1000 bytes for each number, one_insert writes about 6 MB
  // in a single statement.
  const std::string numbers =
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 6000) SELECT x FROM c";
  std::vector<std::string> many_calls = {"BEGIN", "CREATE TABLE t (b)"};
  for (int i = 0; i < 3000; ++i) many_calls.push_back("INSERT INTO t VALUES (randomblob(1000))");
  many_calls.push_back("COMMIT");
  struct Case {
    std::string name;
    std::vector<std::string> before;  // committed first
    std::vector<std::string> statements;
    std::string rows;
    bool journal_on_disk = true;  // an in-memory journal cannot undo a crash
  };
  const std::string one_insert = "INSERT INTO t SELECT randomblob(1000) FROM (" + numbers + ")";
  const Case cases[] = {
      {"one statement", {}, {"BEGIN", "CREATE TABLE t (b)", one_insert, "COMMIT"}, "6000"},
      {"many calls", {}, many_calls, "3000"},
      {"create table as",
       {},
       {"CREATE TABLE t AS WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
        "WHERE x < 300000) SELECT x, printf('%020d', x) AS b FROM c"},
       "300000"},
      {"journal in memory",
       {"PRAGMA journal_mode = MEMORY"},
       {"BEGIN", "CREATE TABLE t (b)", one_insert, "COMMIT"},
       "6000",
       false},
      {"a later transaction", {"CREATE TABLE t (b)"}, {"BEGIN", one_insert, "COMMIT"}, "6000"},
      {"write-ahead log", {"PRAGMA journal_mode = WAL"}, {"BEGIN", "CREATE TABLE t (b)", one_insert, "COMMIT"}, "6000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const auto path = dir / "new.db";
    {
      auto db = open_or_fail(path);
      for (const auto& sql : c.before) ASSERT_EQ(exec(db.get(), sql), SQLITE_OK) << sqlite3_errmsg(db.get());
      // Decides what a crash image must show: only the case that creates t beforehand keeps the
      // table, in the others its creation is still uncommitted and has to vanish.
      const bool table_committed = std::ranges::count(c.before, std::string("CREATE TABLE t (b)")) == 1;
      // In WAL mode spilled pages go to the WAL and leave the main file as it was, so growth is
      // measured over both files together.
      auto on_disk = [&] {
        const auto wal = dir / "new.db-wal";
        return fs::file_size(path) + (fs::exists(wal) ? fs::file_size(wal) : 0);
      };
      const auto committed = on_disk();
      for (const auto& sql : c.statements) {
        // The checks run just before COMMIT is executed, while the transaction is still open and
        // its spilled pages are on disk. The CREATE TABLE AS case commits by itself and has no
        // such point, so it is judged by its final contents alone.
        if (sql == "COMMIT") {
          EXPECT_GT(on_disk(), committed);  // the open transaction spilled
          if (c.journal_on_disk) {
            auto image = open_or_fail(crash_image(path, dir / "crash", "new.db"));
            EXPECT_EQ(scalar(image.get(), "PRAGMA integrity_check"), "ok");
            EXPECT_EQ(scalar(image.get(), "SELECT count(*) FROM sqlite_master WHERE name = 't'"),
                      table_committed ? "1" : "0");
          }
        }
        ASSERT_EQ(exec(db.get(), sql), SQLITE_OK) << sql.substr(0, 40) << ": " << sqlite3_errmsg(db.get());
      }
      EXPECT_EQ(scalar(db.get(), "PRAGMA integrity_check"), "ok");
      EXPECT_EQ(scalar(db.get(), "SELECT count(*) FROM t"), c.rows);
    }
    auto reopened = open_or_fail(path);
    EXPECT_EQ(scalar(reopened.get(), "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(scalar(reopened.get(), "SELECT count(*) FROM t"), c.rows);
    // Bytes 18 and 19 are not compared, because they hold 1 for a rollback journal and 2 for WAL,
    // and the cases use both.
    const std::string header = read_file(path).substr(16, 8);
    EXPECT_EQ(header.substr(0, 2), std::string("\x10\x00", 2));  // page size 4096
    EXPECT_EQ(header[4], '\x20');                                // 32 reserved bytes a page
  }
}

// VACUUM rebuilds through a temporary database, big sorts spill to temporary files: both stay
// in memory, and the rebuilt file is encrypted with the same layout.
TEST(VfsWrite, VacuumAndSpillingSortsKeepTheFileEncrypted) {
  ScratchDir dir;
  const auto path = dir / "v.db";
  auto db = open_or_fail(path);
  // 3001 is prime, so (i * 7919) % 3001 gives each i from 1 to 3000 a different number and
  // scatters the sort order over the keys. The DELETE leaves the 1500 odd keys and free space for
  // VACUUM to remove.
  ASSERT_EQ(exec(db.get(), "CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT);"
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                           "INSERT INTO t SELECT i, printf('" + std::string(kMarker) + "-%05d-%0200d', (i * 7919) % 3001, i) FROM n;"
                           "DELETE FROM t WHERE k % 2 = 0; VACUUM"),
            SQLITE_OK)
      << sqlite3_errmsg(db.get());
  EXPECT_EQ(scalar(db.get(), "PRAGMA integrity_check"), "ok");
  ASSERT_EQ(exec(db.get(), "PRAGMA cache_size = 5"), SQLITE_OK);
  // The numbers are padded to five digits, so text order is numeric order. 1913 * 7919 leaves
  // 3000, the largest remainder, and 825 * 7919 leaves 2999; both keys are odd and so survived the
  // DELETE.
  EXPECT_EQ(scalar(db.get(), "SELECT group_concat(k) FROM (SELECT k FROM t ORDER BY v DESC LIMIT 2)"), "1913,825");
  const std::string file = read_file(path);
  EXPECT_EQ(file.find(kMarker), std::string::npos);
  EXPECT_EQ(file.substr(16, 8), std::string("\x10\x00\x01\x01\x20\x40\x20\x20", 8));
  // The connection is closed first, so that the count below is read from the rebuilt file by a new
  // one.
  db.reset();
  auto reopened = open_or_fail(path);
  EXPECT_EQ(scalar(reopened.get(), "SELECT count(*) FROM t"), "1500");
}

TEST(VfsWrite, NewDatabaseSwitchedToWalStaysEncrypted) {
  ScratchDir dir;
  const auto path = dir / "w.db";
  {
    auto db = open_or_fail(path);
    EXPECT_EQ(scalar(db.get(), "PRAGMA journal_mode = WAL"), "wal");
    ASSERT_EQ(exec(db.get(), "CREATE TABLE t (v); INSERT INTO t VALUES ('" + std::string(kMarker) + "')"), SQLITE_OK);
    // Read while the connection is open, since closing the last connection checkpoints the WAL
    // into the database and deletes it.
    EXPECT_EQ(read_file(dir / "w.db-wal").find(kMarker), std::string::npos);
    // The two version bytes are 2 here instead of 1, which marks a WAL database; the rest is the
    // layout of any new file.
    EXPECT_EQ(read_file(path).substr(16, 8), std::string("\x10\x00\x02\x02\x20\x40\x20\x20", 8));
  }
  // By now the checkpoint on close has moved the row into the main file, so this covers the page
  // that came through the WAL.
  EXPECT_EQ(read_file(path).find(kMarker), std::string::npos);
  auto db = open_or_fail(path);
  EXPECT_EQ(scalar(db.get(), "SELECT v FROM t"), kMarker);
  EXPECT_EQ(scalar(db.get(), "PRAGMA integrity_check"), "ok");
}

// The chain of WAL frame checksums over the stored (encrypted) bytes; the number of valid
// frames, as SQLite's recovery would count them.
std::size_t valid_wal_frames(const std::string& wal) {
  auto be32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(wal[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(wal[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(wal[at + 2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(wal[at + 3]));
  };
  // The lowest bit of the WAL magic tells the byte order of the words that are summed. The stored
  // sums, salts and sizes are big-endian in either case and go through be32.
  const bool big = (wal[3] & 1) != 0;
  auto word = [&](std::size_t at) {
    if (big) return be32(at);
    std::uint32_t v;
    // The little-endian case copies the bytes in the host's order, which is right on a
    // little-endian host.
    std::memcpy(&v, wal.data() + at, 4);
    return v;
  };
  const std::size_t page = be32(8);
  // The chain starts from the header's own checksum, and each frame continues from the sums of the
  // one before. One wrong frame therefore ends the count, even if later frames are intact.
  std::uint32_t s0 = be32(24), s1 = be32(28);
  std::size_t frames = 0;
  // The WAL header takes 32 bytes, then each frame has a 24-byte header and one page. With
  // 4096-byte pages, frames start at 32, 4152, 8272 and so on; an incomplete last frame is not
  // counted.
  for (std::size_t off = 32; off + 24 + page <= wal.size(); off += 24 + page) {
    if (wal.compare(off + 8, 8, wal, 16, 8) != 0) break;  // salts of this generation
    // Takes two words at a time, so n must be a multiple of 8. The order matters: s1 adds the s0
    // that was just updated.
    auto add = [&](std::size_t from, std::size_t n) {
      for (std::size_t i = from; i < from + n; i += 8) {
        s0 += word(i) + s1;
        s1 += word(i + 4) + s0;
      }
    };
    // Only the first 8 bytes of the frame header are summed, the page number and the commit size.
    // The salts were compared above, and the checksum itself cannot be part of its own sum.
    add(off, 8);
    add(off + 24, page);
    if (s0 != be32(off + 16) || s1 != be32(off + 20)) break;
    ++frames;
  }
  return frames;
}

TEST(VfsWrite, WalFramesCarryChecksumsOverTheCiphertextAndRecover) {
  ScratchDir dir;
  const auto path = copy_fixture(dir.path(), "kv-wal.db");
  auto db = open_or_fail(path);
  // Without automatic checkpoints all frames stay in the WAL, where they can be counted and later
  // recovered from the crash image.
  ASSERT_EQ(exec(db.get(), "PRAGMA wal_autocheckpoint = 0"), SQLITE_OK);
  ASSERT_EQ(exec(db.get(), "INSERT INTO kv VALUES ('one', '" + std::string(kMarker) + "')"), SQLITE_OK);
  // One large transaction with a tiny cache: pages spill and are rewritten in place inside it.
  ASSERT_EQ(exec(db.get(), "PRAGMA cache_size = 2; BEGIN;"
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                           "INSERT INTO kv SELECT printf('row-%04d', i), printf('%0300d', i) FROM n;"
                           "UPDATE kv SET value = 'x' || value WHERE key LIKE 'row-%';"
                           "COMMIT"),
            SQLITE_OK)
      << sqlite3_errmsg(db.get());
  // A separate commit after the large one: if the rewritten frames had broken the checksum chain,
  // recovery would stop before this DELETE and 'greeting' would come back.
  ASSERT_EQ(exec(db.get(), "DELETE FROM kv WHERE key = 'greeting'"), SQLITE_OK);

  const std::string wal = read_file(dir / "kv-wal.db-wal");
  EXPECT_EQ(wal.find(kMarker), std::string::npos);
  const std::size_t frames = valid_wal_frames(wal);
  // Every frame in the file must be valid. Three frames, for example, would make 32 + 3 * 4120 =
  // 12392 bytes, and (12392 - 32) / 4120 = 3.
  EXPECT_EQ(frames, (wal.size() - 32) / (4096 + 24));

  const auto image = crash_image(path, dir / "crash", "kv-wal.db");
  auto recovered = open_or_fail(image);
  EXPECT_EQ(scalar(recovered.get(), "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(scalar(recovered.get(), "SELECT value FROM kv WHERE key = 'one'"), kMarker);
  // The padded number starts with 0 and the UPDATE put an x before it, so 'x0%' matches only rows
  // whose second version was recovered.
  EXPECT_EQ(scalar(recovered.get(), "SELECT count(*) FROM kv WHERE key LIKE 'row-%' AND value LIKE 'x0%'"), "300");
  EXPECT_EQ(scalar(recovered.get(), "SELECT count(*) FROM kv WHERE key = 'greeting'"), "0");
}

// Two connections to one file take turns to change the same row: each reads what the other
// committed last, never a page as it was before, in either journal mode.
TEST(VfsWrite, EachConnectionReadsTheOthersLastCommit) {
  for (const std::string mode : {"DELETE", "WAL"}) {
    SCOPED_TRACE(mode);
    ScratchDir dir;
    const auto path = dir / "shared.db";
    auto first = open_or_fail(path);
    ASSERT_EQ(scalar(first.get(), "PRAGMA journal_mode = " + mode), mode == "WAL" ? "wal" : "delete");
    ASSERT_EQ(exec(first.get(), "CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT); INSERT INTO t VALUES (1, 'v0')"),
              SQLITE_OK);
    auto second = open_or_fail(path);
    sqlite3* connections[] = {first.get(), second.get()};
    // Round 1 reads v0 through first and writes v1 through second; round 2 swaps the two. From
    // round 2 on, the writer last saw the page before the other's latest commit and must notice
    // that change before it builds on the page.
    for (int i = 1; i <= 6; ++i) {
      sqlite3* writer = connections[i % 2];
      sqlite3* reader = connections[(i + 1) % 2];
      ASSERT_EQ(scalar(reader, "SELECT v FROM t WHERE k = 1"), "v" + std::to_string(i - 1));
      ASSERT_EQ(exec(writer, "UPDATE t SET v = 'v" + std::to_string(i) + "' WHERE k = 1"), SQLITE_OK);
    }
    EXPECT_EQ(scalar(first.get(), "SELECT v FROM t WHERE k = 1"), "v6");
    // Round 6 wrote through first, while second had just read v5, so second must drop its cached
    // page to answer v6.
    EXPECT_EQ(scalar(second.get(), "SELECT v FROM t WHERE k = 1"), "v6");
  }
}

// A writer killed at a random point of a loop of committed inserts loses none of them.
TEST(VfsWrite, KillNineLosesNoCommittedPair) {
  ScratchDir dir;
  const auto path = dir / "kill.db";
  {
    // Closed before the fork, because an SQLite connection must not be carried into a child
    // process; the child opens its own.
    auto db = open_or_fail(path);
    ASSERT_EQ(exec(db.get(), "CREATE TABLE kv (key TEXT PRIMARY KEY, value TEXT NOT NULL)"), SQLITE_OK);
  }
  for (int round = 0; round < 3; ++round) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      auto opened = db::open_encrypted(path, kK00);
      // The child leaves with _exit, so it never returns into the test runner or runs the parent's
      // cleanup. The different codes tell which step failed.
      if (!opened) _exit(2);
      for (int i = 0;; ++i) {
        const std::string sql = "INSERT INTO kv VALUES ('r" + std::to_string(round) + "-" + std::to_string(i) +
                                "', printf('%0500d', " + std::to_string(i) + "))";
        if (exec(opened->get(), sql) != SQLITE_OK) _exit(3);
        // The index is sent only after the insert has committed, so whatever the parent receives
        // is a promise the database must keep.
        if (write(fds[1], &i, sizeof i) != sizeof i) _exit(4);
      }
    }
    // The parent gives up its copy of the write end; otherwise the last read loop would never see
    // the end of the pipe after the child dies.
    close(fds[1]);
    int last = -1, got = 0;
    while (last < 40 + 17 * round && read(fds[0], &got, sizeof got) == sizeof got) last = got;
    // The rounds wait for index 40, 57 and 74, then a further 300, 750 and 1200 microseconds, so
    // that the kill falls at different points of the child's work.
    usleep(static_cast<useconds_t>(300 + 450 * round));  // lands inside a later commit
    kill(child, SIGKILL);
    int status = 0;
    // Once the child is gone, the pipe may still hold indexes it sent before the kill; the loop
    // below drains them so that last is the final one reported.
    waitpid(child, &status, 0);
    while (read(fds[0], &got, sizeof got) == sizeof got) last = got;
    close(fds[0]);
    // A child that ended through _exit did not die by the signal, so a failed open, insert or
    // write is caught here.
    ASSERT_TRUE(WIFSIGNALED(status));

    auto db = open_or_fail(path);
    EXPECT_EQ(scalar(db.get(), "PRAGMA integrity_check"), "ok");
    const std::string sql = "SELECT count(*) FROM kv WHERE key LIKE 'r" + std::to_string(round) + "-%'";
    // Indexes start at 0, so last = 40 means 41 reported rows. There may be one more, committed
    // but killed before it was reported, hence at least and not equal.
    EXPECT_GE(std::stoi(scalar(db.get(), sql)), last + 1);
  }
}

}  // namespace
