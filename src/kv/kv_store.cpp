/*
 * Keeps the pairs in an SQLite table and, beside it, a map of each key's carried size with their
 * sum. Opening creates the table and fills the map by reading every row; from then on a set or
 * removal writes the table first and touches the map, sum and change counter once the statement
 * has succeeded, so the figures follow the rows. Whole-table reads share one row loop that refuses
 * anything but UTF-8 text. One mutex guards the connection and the figures together.
 */
#include "kv/kv_store.hpp"

#include <vector>

#include <fmt/format.h>

#include "common/utf8.hpp"

namespace kv {
namespace {

constexpr const char* kCreateTable = "CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY, value TEXT NOT NULL)";
constexpr const char* kUpsert =
    "INSERT INTO kv (key, value) VALUES (?1, ?2)\n"
    "             ON CONFLICT(key) DO UPDATE SET value = excluded.value";
constexpr const char* kDelete = "DELETE FROM kv WHERE key = ?1";
constexpr const char* kSelectAll = "SELECT key, value FROM kv";
constexpr const char* kSelectPair = "SELECT key, value FROM kv WHERE key = ?1";

using Done = std::expected<void, std::string>;

// The longest key a refusal spells out whole.
constexpr std::size_t kShownKey = 64;

// Finalizes the statement on each way out, early error returns included; sqlite3_finalize does
// nothing on null, which is what a failed prepare leaves.
struct Statement {
  sqlite3_stmt* stmt = nullptr;
  ~Statement() { sqlite3_finalize(stmt); }
};

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "an integer";
    case SQLITE_FLOAT: return "a real";
    case SQLITE_BLOB: return "a blob";
    case SQLITE_NULL: return "null";
  }
  return "text";
}

// The column of the current row, valid until the next step.
std::expected<std::string_view, std::string> text_column(sqlite3_stmt* stmt, int index) {
  // Asked before sqlite3_column_text, as the type is undefined once SQLite has converted the
  // value. A TEXT column can still hold a blob, and a primary key that is not an integer one can
  // hold null.
  const int type = sqlite3_column_type(stmt, index);
  const char* name = sqlite3_column_name(stmt, index);
  if (type != SQLITE_TEXT) {
    return std::unexpected(fmt::format("column {} ({}) of table kv holds {}, not text", index, name, type_name(type)));
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
  std::string_view value(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, index)));
  if (!common::is_utf8(value)) {
    return std::unexpected(fmt::format("column {} ({}) of table kv holds text that is not valid UTF-8", index, name));
  }
  return value;
}

// Runs "SELECT key, value …" and hands each pair to `take`, which may stop the read with a text.
template <class Take>
Done each_pair(sqlite3* db, const char* sql, Take&& take) {
  Statement s;
  if (sqlite3_prepare_v2(db, sql, -1, &s.stmt, nullptr) != SQLITE_OK) {
    return std::unexpected(std::string(sqlite3_errmsg(db)));
  }
  int rc;
  while ((rc = sqlite3_step(s.stmt)) == SQLITE_ROW) {
    auto key = text_column(s.stmt, 0);
    if (!key) return std::unexpected(key.error());
    auto value = text_column(s.stmt, 1);
    if (!value) return std::unexpected(value.error());
    // Both views point into the statement's current row, so `take` has to copy whatever it keeps.
    if (auto taken = take(*key, *value); !taken) return taken;
  }
  if (rc != SQLITE_DONE) return std::unexpected(std::string(sqlite3_errmsg(db)));
  return {};
}

// A long key cut at a character boundary, so the refusal stays a line.
std::string shown_key(std::string_view key) {
  if (key.size() <= kShownKey) return std::string(key);
  // key[64] exists because the key is longer than 64 bytes. A three-byte character starting at
  // byte 63 makes byte 64 a continuation, so the cut moves back to 63 and drops that character
  // whole.
  std::size_t end = kShownKey;
  while (end > 0 && (static_cast<unsigned char>(key[end]) & 0xC0) == 0x80) --end;
  return std::string(key.substr(0, end)) + "\u2026";
}

}  // namespace

KvStore::KvStore(db::Connection connection, std::uint64_t most) : connection_(std::move(connection)), most_(most) {}

std::expected<std::unique_ptr<KvStore>, std::string> KvStore::open(const std::filesystem::path& data_folder,
                                                                   std::string_view key_hex, std::uint64_t most) {
  auto connection = db::open_encrypted(data_folder / kStoreFile, key_hex);
  if (!connection) return std::unexpected(connection.error());
  return open(std::move(*connection), most);
}

std::expected<std::unique_ptr<KvStore>, std::string> KvStore::open(db::Connection connection, std::uint64_t most) {
  if (sqlite3_exec(connection.get(), kCreateTable, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return std::unexpected(fmt::format("failed to create kv table: {}", sqlite3_errmsg(connection.get())));
  }
  std::unique_ptr<KvStore> store(new KvStore(std::move(connection), most));
  // set() works out the new total from the recorded sizes, so no store is handed out before they
  // are complete.
  if (auto counted = store->count(); !counted) return std::unexpected(counted.error());
  return store;
}

std::expected<void, std::string> KvStore::count() {
  std::lock_guard lock(mutex_);
  sizes_.clear();
  total_ = 0;
  return each_pair(connection_.get(), kSelectAll, [&](std::string_view key, std::string_view value) -> Done {
    const std::uint64_t size = carried_size(key, value);
    sizes_.emplace(key, size);
    total_ += size;
    return {};
  });
}

// Under the lock.
std::expected<void, std::string> KvStore::run(const char* sql, std::string_view first, std::string_view second) {
  sqlite3* db = connection_.get();
  Statement s;
  int rc = sqlite3_prepare_v2(db, sql, -1, &s.stmt, nullptr);
  // SQLITE_STATIC binds the caller's bytes without a copy, which holds because the statement is
  // finalized before this returns.
  if (rc == SQLITE_OK) rc = sqlite3_bind_text64(s.stmt, 1, first.data(), first.size(), SQLITE_STATIC, SQLITE_UTF8);
  // The delete has a single parameter; binding a second one would fail with SQLITE_RANGE.
  if (rc == SQLITE_OK && sqlite3_bind_parameter_count(s.stmt) > 1) {
    rc = sqlite3_bind_text64(s.stmt, 2, second.data(), second.size(), SQLITE_STATIC, SQLITE_UTF8);
  }
  if (rc == SQLITE_OK) rc = sqlite3_step(s.stmt);
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) return std::unexpected(std::string(sqlite3_errmsg(db)));
  return {};
}

std::expected<void, std::string> KvStore::set(std::string_view key, std::string_view value) {
  const std::uint64_t size = carried_size(key, value);
  std::lock_guard lock(mutex_);
  auto found = sizes_.find(key);
  // The old size is part of total_, so the subtraction cannot wrap. With a total of 100, replacing
  // a pair of 30 by one of 50 gives 120.
  const std::uint64_t after = total_ - (found == sizes_.end() ? 0 : found->second) + size;
  // With a ceiling of 110, going from 100 to 120 is refused, while going from 150 to 140 passes.
  if (after > most_ && after > total_) {
    return std::unexpected(
        fmt::format("failed to store '{}': the key-value store may hold at most {} bytes, and it would hold {}",
                    shown_key(key), most_, after));
  }
  if (auto done = run(kUpsert, key, value); !done) return done;
  if (found == sizes_.end()) {
    sizes_.emplace(key, size);
  } else {
    found->second = size;
  }
  total_ = after;
  changes_ += 1;
  return {};
}

std::expected<void, std::string> KvStore::remove(std::string_view key) {
  std::lock_guard lock(mutex_);
  if (auto done = run(kDelete, key, {}); !done) return done;
  if (auto found = sizes_.find(key); found != sizes_.end()) {
    total_ -= found->second;
    sizes_.erase(found);
  }
  // A removal that matched no row counts too: the DELETE succeeds and the sizes stay as they were.
  changes_ += 1;
  return {};
}

std::uint64_t KvStore::size() {
  std::lock_guard lock(mutex_);
  return total_;
}

std::expected<std::map<std::string, std::string>, std::string> KvStore::all() {
  std::lock_guard lock(mutex_);
  std::map<std::string, std::string> pairs;
  std::uint64_t answer = 1;  // the braces, less the comma the last pair goes without
  // For the single pair a and b the count is 1 + 1 + 1 + 6 = 9, the length of {"a":"b"}.
  auto read = each_pair(connection_.get(), kSelectAll, [&](std::string_view key, std::string_view value) -> Done {
    // Two quotes each, a colon and a comma.
    answer += json_string_size(key, false) + json_string_size(value, false) + 6;
    // Checked before the pair is copied, so the map never grows past the bound.
    if (answer > kMaxAnswerBytes) {
      return std::unexpected(
          fmt::format("failed to read the key-value store: the pairs are larger than {} bytes", kMaxAnswerBytes));
    }
    pairs.insert_or_assign(std::string(key), std::string(value));
    return {};
  });
  if (!read) return std::unexpected(read.error());
  return pairs;
}

std::expected<Carried, std::string> KvStore::carried() {
  std::lock_guard lock(mutex_);
  sqlite3* db = connection_.get();
  Carried carried;
  if (total_ <= most_) {
    auto read = each_pair(db, kSelectAll, [&](std::string_view key, std::string_view value) -> Done {
      carried.pairs.insert_or_assign(std::string(key), std::string(value));
      return {};
    });
    if (!read) return std::unexpected(read.error());
    return carried;
  }

  // Past the ceiling (a store an older build filled): the sizes decide, and only the values
  // that go in are read.
  std::vector<std::string_view> chosen;
  // Greedy in key order: with room for 100 and sizes 60, 50 and 40, the first goes in, the second
  // is left out and the third still fits. The chosen keys are views into sizes_, which the lock
  // keeps unchanged until the return.
  std::uint64_t room = most_;
  for (const auto& [key, size] : sizes_) {
    if (size <= room) {
      chosen.push_back(key);
      room -= size;
    } else {
      carried.left_out += 1;
      carried.left_out_bytes += size;
    }
  }
  Statement s;
  if (sqlite3_prepare_v2(db, kSelectPair, -1, &s.stmt, nullptr) != SQLITE_OK) {
    return std::unexpected(std::string(sqlite3_errmsg(db)));
  }
  for (std::string_view key : chosen) {
    // SQLite refuses a new binding on a statement that is still on a row, so each turn resets it;
    // the value was copied by then.
    sqlite3_reset(s.stmt);
    int rc = sqlite3_bind_text64(s.stmt, 1, key.data(), key.size(), SQLITE_STATIC, SQLITE_UTF8);
    if (rc == SQLITE_OK) rc = sqlite3_step(s.stmt);
    if (rc == SQLITE_DONE) continue;
    if (rc != SQLITE_ROW) return std::unexpected(std::string(sqlite3_errmsg(db)));
    auto value = text_column(s.stmt, 1);
    if (!value) return std::unexpected(value.error());
    carried.pairs.emplace(std::string(key), std::string(*value));
  }
  return carried;
}

}  // namespace kv
