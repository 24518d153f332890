#pragma once
// Helpers for the database tests: a scratch folder, fixture copies, and table contents read
// through the SQLite C interface.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "scratch_dir.hpp"

namespace db_test {

inline const std::filesystem::path kFixtures = std::filesystem::path(PELLUCOR_SOURCE_DIR) / "tests/fixtures/sqlite3mc";
inline const std::string kK00 = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
inline const std::string kKFF = "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff";

using test_support::read_file;
using test_support::ScratchDir;
using test_support::write_file;

// Copies a fixture with its "-journal" / "-wal" companions (when present and wanted) into `dir`.
inline std::filesystem::path copy_fixture(const std::filesystem::path& dir, const std::string& name,
                                          bool companions = true) {
  std::filesystem::copy_file(kFixtures / name, dir / name);
  std::filesystem::permissions(dir / name, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  for (const char* suffix : {"-journal", "-wal"}) {
    auto companion = kFixtures / (name + suffix);
    if (companions && std::filesystem::exists(companion)) {
      std::filesystem::copy_file(companion, dir / (name + suffix));
      std::filesystem::permissions(dir / (name + suffix),
                                   std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
  }
  return dir / name;
}

// Every row of a table, in primary-key order, each as one text of typed column values.
inline std::vector<std::string> table_rows(sqlite3* db, const std::string& table) {
  std::vector<std::string> rows;
  sqlite3_stmt* stmt = nullptr;
  const std::string sql = "SELECT * FROM \"" + table + "\" ORDER BY 1";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "prepare " << sql << ": " << sqlite3_errmsg(db);
    return rows;
  }
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      const int type = sqlite3_column_type(stmt, i);
      row += std::to_string(type) + ":";
      if (type == SQLITE_FLOAT) {
        row += std::to_string(sqlite3_column_double(stmt, i));
      } else if (type != SQLITE_NULL) {
        const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt, i));
        row.append(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
      }
      row += "|";
    }
    rows.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) ADD_FAILURE() << "step " << sql << ": " << sqlite3_errmsg(db);
  sqlite3_finalize(stmt);
  return rows;
}

// The first column of the first row as text ("" when there is none; the message on failure).
inline std::string scalar(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return sqlite3_errmsg(db);
  std::string out;
  int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) {
    const auto* text = sqlite3_column_text(stmt, 0);
    out = text ? reinterpret_cast<const char*>(text) : "";
  } else if (rc != SQLITE_DONE) {
    out = sqlite3_errmsg(db);
  }
  sqlite3_finalize(stmt);
  return out;
}

inline int exec(sqlite3* db, const std::string& sql) {
  return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

// A plain in-memory database loaded from one of the fixtures' dump files.
struct MemoryDb {
  sqlite3* db = nullptr;
  explicit MemoryDb(const std::string& dump) {
    sqlite3_open(":memory:", &db);
    EXPECT_EQ(exec(db, read_file(kFixtures / dump)), SQLITE_OK) << sqlite3_errmsg(db);
  }
  ~MemoryDb() { sqlite3_close(db); }
};

}  // namespace db_test
